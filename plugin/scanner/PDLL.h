// PDLL.h - one library opened at run time, with counted loads.
//
// load() opens the library on the first count only; the last unload() closes
// it and releases the name. Not safe against concurrent use: only the capture
// service's initialize and finalize call setLibraryName, load, unload and the
// destructor, one at a time, while no other thread uses the binder.
// Nothing overrides it: SupremaInter adds the vendor calls and is always
// destroyed as itself.
#ifndef KT_SCANNER_PDLL_H
#define KT_SCANNER_PDLL_H

#include <cstdint>

#include "platform/Env.h"

namespace kt {

class PDLL {
  KT_HEAP_OBJECT

 public:
  PDLL();
  PDLL(const PDLL&) = delete;
  PDLL& operator=(const PDLL&) = delete;

  // Adds a load; opens the library with the stored name when the count
  // becomes 1. True only for the call that opened it.
  bool load();
  // Removes a load; at 0 closes the library and releases the name.
  void unload();
  // Closes an open library whatever the count, and releases the name.
  ~PDLL();

  // Stores a copy of the name while no library is open; otherwise keeps the
  // old one. Returns false when the copy could not be allocated (no name is
  // then stored).
  bool setLibraryName(const char* name);

  bool isOpen() const { return libraryHandle != nullptr; }
  int loadCountForTesting() const { return loadCount; }
  const char* libraryNameForTesting() const { return libraryName; }

 protected:
  void* libraryHandle;  // the open library, or nullptr
  char* libraryName;    // owned copy, or nullptr
  std::int32_t loadCount;
  const std::uint32_t stamp;  // tick counter at construction; marks current lookups
};

}  // namespace kt

#endif  // KT_SCANNER_PDLL_H
