// dlfcn.h for the Windows build of the test programs only: dlopen, dlsym,
// dlclose and dlerror over LoadLibraryExW and GetProcAddress, so that the
// host tests load the DLLs as they load shared objects on Linux. A path is
// loaded from its folder (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR); the flags are
// accepted and not used.
#ifndef KT_TESTS_WINDOWS_COMPAT_DLFCN_H
#define KT_TESTS_WINDOWS_COMPAT_DLFCN_H

#include <windows.h>

#include <filesystem>
#include <string>

#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0x100
#define RTLD_NOLOAD 4

namespace kt_compat {
inline std::string& lastDlError() {
  thread_local std::string error;
  return error;
}
}  // namespace kt_compat

inline void* dlopen(const char* path, int) {
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::u8path(path));
  HMODULE module =
      LoadLibraryExW(full.wstring().c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  kt_compat::lastDlError() =
      module == nullptr ? "LoadLibraryExW failed, error " + std::to_string(GetLastError()) : "";
  return reinterpret_cast<void*>(module);
}

inline void* dlsym(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

inline int dlclose(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : -1; }

inline const char* dlerror() { return kt_compat::lastDlError().c_str(); }

#endif  // KT_TESTS_WINDOWS_COMPAT_DLFCN_H
