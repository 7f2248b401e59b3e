// target_posix.cpp - loading the recorded SDK with dlopen (see target.h).
//
// The target has the soname UFScannerC.dll, like the recorder. It is opened
// by its full path, so the loader does not search for it by name (which
// would find the recorder, already loaded under that soname) but maps that
// file: a second object with the same soname, reachable only through its
// handle. Every lookup goes through that handle (dlsym searches the target
// and its own dependencies), and each function found is checked to lie
// outside the recorder.
#include "recorder/target.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>

namespace ktrec {

using ktcap::Status;
namespace {

const void* objectBase(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string sonameOf(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
    return std::string();
  }
  std::uintptr_t strtab = 0;
  std::uintptr_t offset = 0;
  bool hasSoname = false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
    if (d->d_tag == DT_SONAME) {
      offset = d->d_un.d_val;
      hasSoname = true;
    }
  }
  if (!hasSoname || strtab == 0) return std::string();
  // glibc relocates the dynamic section's addresses in place on most
  // machines; where it does not, they are still relative to the load base.
  if (strtab < map->l_addr) strtab += map->l_addr;
  return std::string(reinterpret_cast<const char*>(strtab + offset));
}

}  // namespace

Status loadTarget(const char* path, const void* self, Target* target) {
  if (path == nullptr || path[0] == '\0') {
    return Status::error("KTREC_TARGET is not set; it names the SDK to record, by its full path");
  }
  if (path[0] != '/') {
    return Status::error(
        "KTREC_TARGET must be a full path (a bare name would find the recorder itself)");
  }
  const void* selfBase = objectBase(self);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Status::error(std::string("cannot load the target: ") +
                         (why != nullptr ? why : "unknown error"));
  }
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      objectBase(reinterpret_cast<const void*>(map->l_ld)) == selfBase) {
    dlclose(library);
    return Status::error(std::string("KTREC_TARGET ") + path + " is the recorder itself");
  }
  for (int i = 0; i < kt::kVendorEntryCount; ++i) {
    void* function = dlsym(library, kt::kVendorEntryNames[i]);
    if (function != nullptr && objectBase(function) == selfBase) {
      dlclose(library);
      return Status::error(std::string("the target's ") + kt::kVendorEntryNames[i] +
                           " resolves to the recorder itself");
    }
    target->functions[i].store(function, std::memory_order_release);
  }
  target->library = library;
  target->path = path;
  target->soname = sonameOf(library);
  return Status();
}

}  // namespace ktrec
