// target_windows.cpp - loading the recorded SDK with LoadLibraryExW (see
// target.h).
//
// The target has the file name UFScannerC.dll, like the recorder. Loaded by
// its full path it is mapped as a module of its own, unless the path leads
// to the recorder's file (Windows then hands back the recorder): the module
// found is compared with the recorder's, and so is the module of each entry
// point found.
#include <windows.h>

#include "common/image/windows/windows_text.h"
#include "recorder/target.h"

namespace ktrec {

using ktcap::Status;
namespace {

HMODULE moduleOf(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

bool isFullPath(const char* path) {
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool share = (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || share;
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Status loadTarget(const char* path, const void* self, Target* target) {
  if (path == nullptr || path[0] == '\0') {
    return Status::error("KTREC_TARGET is not set; it names the SDK to record, by its full path");
  }
  if (!isFullPath(path)) {
    return Status::error(
        "KTREC_TARGET must be a full path, such as C:\\...\\UFScannerC.dll (a bare name would "
        "find the recorder itself)");
  }
  const HMODULE selfModule = moduleOf(self);
  // The target's own DLLs are searched for beside it first.
  const HMODULE library =
      LoadLibraryExW(ktimg::wideOf(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    return Status::error("cannot load the target: " + ktimg::systemErrorText(GetLastError()));
  }
  if (library == selfModule) {
    FreeLibrary(library);
    return Status::error(std::string("KTREC_TARGET ") + path + " is the recorder itself");
  }
  for (int i = 0; i < kt::kVendorEntryCount; ++i) {
    void* function = reinterpret_cast<void*>(GetProcAddress(library, kt::kVendorEntryNames[i]));
    if (function != nullptr && moduleOf(function) == selfModule) {
      FreeLibrary(library);
      return Status::error(std::string("the target's ") + kt::kVendorEntryNames[i] +
                           " resolves to the recorder itself");
    }
    target->functions[i].store(function, std::memory_order_release);
  }
  target->library = library;
  target->path = path;
  target->soname = fileNameOf(path);
  return Status();
}

}  // namespace ktrec
