// vendor_lookup.h - which UFScannerC.dll the plug-in's dlopen by that bare
// name would get, found the way glibc's loader looks: a library already
// loaded under that name (soname), then the folders of LD_LIBRARY_PATH, the
// loader cache, the default folders. For kt-capture --check.
//
// The loader cache is read through `ldconfig -p` (its documented listing),
// not by parsing /etc/ld.so.cache, whose layout is glibc's own business.
// What glibc adds on top (glibc-hwcaps subfolders, $ORIGIN in paths, the
// secure mode of set-user-ID programs) is left out.
#ifndef KT_TOOLS_VENDOR_LOOKUP_H
#define KT_TOOLS_VENDOR_LOOKUP_H

#include <string>
#include <vector>

#include "check/elf_file.h"

namespace ktcap {

// The places, in the loader's order.
struct SearchPlaces {
  std::string loaded;                       // file of the library loaded under the name; ""
  std::vector<std::string> libraryPath;     // LD_LIBRARY_PATH's folders
  std::vector<std::string> cacheFiles;      // the loader cache's files for the name
  std::string cacheProblem;                 // why the cache could not be read; "" if it was
  std::vector<std::string> defaultFolders;  // the loader's built-in folders
};

enum class FoundBy { Loaded, LibraryPath, LoaderCache, DefaultFolder, Nowhere };

struct VendorFind {
  FoundBy by = FoundBy::Nowhere;
  std::string path;  // the file the loader would open, or stop at
  ElfFacts elf;      // of that file: Loadable, or Stops (the dlopen fails there)
  // Files of that name that the loader would pass over, as "PATH (why)".
  std::vector<std::string> passedOver;
};

// Walks the places in order as the loader does: a file it passes over
// (unreadable, the other class, another machine) is noted and the search
// goes on; the first other file ends it, loadable or not.
VendorFind findLibrary(const SearchPlaces& places, const std::string& name);

// LD_LIBRARY_PATH split the loader's way: ':' and ';' separate folders, an
// empty one is the current folder. nullptr gives none.
std::vector<std::string> splitLibraryPath(const char* value);

// The files `ldconfig -p` lists for `name` (all architectures).
std::vector<std::string> parseLoaderCache(const std::string& listing, const std::string& name);

// The places as this process's loader sees them for a dlopen made from the
// library `caller` (a dlopen handle): LD_LIBRARY_PATH as the process
// started, the loader cache, and the folders the loader searches after them.
SearchPlaces searchPlaces(void* caller, const std::string& name);

// One line that says where `name` was looked for, for a failure message.
std::string describePlaces(const SearchPlaces& places);

}  // namespace ktcap

#endif  // KT_TOOLS_VENDOR_LOOKUP_H
