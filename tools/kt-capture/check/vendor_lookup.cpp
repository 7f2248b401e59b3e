#include "check/vendor_lookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "common/Status.h"
#include "session/paths.h"
#include "terminal/text.h"

namespace ktcap {

namespace {

// Anything of the name counts, as for the loader, which opens a FIFO or a
// folder as readily as a file.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string withoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Ends the search at `path` unless there is no such file or the loader
// would pass it over (then noted).
bool consider(const std::string& path, FoundBy by, VendorFind* find) {
  if (!exists(path)) return false;
  ElfFacts elf = inspectElf(path);
  if (elf.fit == ElfFit::PassedOver) {
    find->passedOver.push_back(path + " (" + elf.problem + ")");
    return false;
  }
  find->by = by;
  find->path = path;
  find->elf = elf;
  return true;
}

struct LoadedSearch {
  const std::string* name;
  std::string file;
};

// The soname in a loaded object's dynamic section, or nullptr. The loader
// relocates the string table's address in place for the objects it maps,
// but not for the vDSO, whose dynamic section is read-only: an address
// below the object's base is still an offset.
const char* loadedSoname(const dl_phdr_info* info) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    const auto* entry =
        reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    ElfW(Addr) strings = 0;
    const ElfW(Dyn)* soname = nullptr;
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_STRTAB) strings = entry->d_un.d_ptr;
      if (entry->d_tag == DT_SONAME) soname = entry;
    }
    if (strings == 0 || soname == nullptr) return nullptr;
    if (strings < info->dlpi_addr) strings += info->dlpi_addr;
    return reinterpret_cast<const char*>(strings) + soname->d_un.d_val;
  }
  return nullptr;
}

int matchLoaded(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<LoadedSearch*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const char* soname = loadedSoname(info);
  if (soname == nullptr || *search->name != soname) return 0;
  search->file = info->dlpi_name;
  return 1;
}

// The file of the library loaded under `name` (its soname), or "". Walks
// the loaded objects: a dlopen with RTLD_NOLOAD would still open files of
// that name along the search path, and a FIFO there would never return.
std::string loadedFile(const std::string& name) {
  LoadedSearch search{&name, std::string()};
  dl_iterate_phdr(matchLoaded, &search);
  return search.file;
}

// The folders the loader searches for a dlopen from `caller`, in order.
std::vector<std::string> loaderFolders(void* caller) {
  std::vector<std::string> folders;
  Dl_serinfo size;
  if (caller == nullptr || dlinfo(caller, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
  std::vector<char> buffer(size.dls_size);
  Dl_serinfo* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  *info = size;
  if (dlinfo(caller, RTLD_DI_SERINFO, info) != 0) return folders;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    folders.push_back(withoutTrailingSlash(info->dls_serpath[i].dls_name));
  }
  return folders;
}

// `ldconfig -p`, run by its full path with no shell and no arguments from
// outside: its output into *listing, or an error.
Status runLdconfig(std::string* listing) {
  const char* program = nullptr;
  for (const char* candidate : {"/sbin/ldconfig", "/usr/sbin/ldconfig"}) {
    if (access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program == nullptr) {
    return Status::error("no ldconfig in /sbin or /usr/sbin");
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return Status::error("cannot make a pipe");
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl(program, program, "-p", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return Status::error(std::string(program) + " -p failed");
  }
  *listing = std::move(output);
  return Status();
}

}  // namespace

VendorFind findLibrary(const SearchPlaces& places, const std::string& name) {
  VendorFind find;
  if (!places.loaded.empty()) {
    find.by = FoundBy::Loaded;
    find.path = places.loaded;
    find.elf = inspectElf(places.loaded);
    return find;
  }
  for (const std::string& folder : places.libraryPath) {
    if (consider(joinPath(folder, name), FoundBy::LibraryPath, &find)) return find;
  }
  for (const std::string& file : places.cacheFiles) {
    if (consider(file, FoundBy::LoaderCache, &find)) return find;
  }
  for (const std::string& folder : places.defaultFolders) {
    if (consider(joinPath(folder, name), FoundBy::DefaultFolder, &find)) return find;
  }
  return find;
}

std::vector<std::string> splitLibraryPath(const char* value) {
  std::vector<std::string> folders;
  if (value == nullptr) return folders;
  std::string folder;
  for (const char* c = value;; ++c) {
    if (*c == ':' || *c == ';' || *c == '\0') {
      folders.push_back(folder.empty() ? std::string(".") : withoutTrailingSlash(folder));
      folder.clear();
      if (*c == '\0') break;
    } else {
      folder += *c;
    }
  }
  return folders;
}

std::vector<std::string> parseLoaderCache(const std::string& listing, const std::string& name) {
  // Lines look like "\tNAME (libc6,x86-64) => /path/NAME"; the first line
  // counts the entries.
  std::vector<std::string> files;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
    const std::size_t after = start + name.size();
    if (after >= line.size() || line[after] != ' ') continue;
    const std::size_t arrow = line.find(" => ", after);
    if (arrow == std::string::npos) continue;
    files.push_back(line.substr(arrow + 4));
  }
  return files;
}

SearchPlaces searchPlaces(void* caller, const std::string& name) {
  SearchPlaces places;
  places.loaded = loadedFile(name);
  places.libraryPath = splitLibraryPath(std::getenv("LD_LIBRARY_PATH"));
  std::string listing;
  const Status ran = runLdconfig(&listing);
  if (!ran.ok()) places.cacheProblem = ran.message();
  places.cacheFiles = parseLoaderCache(listing, name);
  // The loader lists LD_LIBRARY_PATH's folders first; what follows them is
  // its own (the plug-in carries no RPATH or RUNPATH).
  for (const std::string& folder : loaderFolders(caller)) {
    bool fromEnvironment = false;
    for (const std::string& known : places.libraryPath) {
      if (folder == known) fromEnvironment = true;
    }
    if (!fromEnvironment) places.defaultFolders.push_back(folder);
  }
  return places;
}

std::string describePlaces(const SearchPlaces& places) {
  std::string text = "not loaded in this process; LD_LIBRARY_PATH: ";
  text += places.libraryPath.empty() ? std::string("unset") : listOf(places.libraryPath);
  text += "; loader cache: ";
  text += places.cacheProblem.empty() ? std::string("no entry") : places.cacheProblem;
  text += "; default folders: ";
  text += places.defaultFolders.empty() ? std::string("none known") : listOf(places.defaultFolders);
  return text;
}

}  // namespace ktcap
