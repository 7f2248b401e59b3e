// EnvWindows.cpp - the real platform services on Windows: LoadLibraryExW
// with the safe search order (the plug-in's own folder included),
// GetProcAddress, GetTickCount and the performance counter, device
// notifications (DeviceNotifyWatch.cpp), threads joined once the system's
// thread has ended (JoinAfterExit.cpp); pauses and memory come from
// PortableEnv.
//
// Threads are POSIX threads here too: MinGW-w64's winpthreads, linked into
// the DLL, maps them onto Windows threads, so the thread layer is the same
// on every platform.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/PortableEnv.h"
#include "platform/windows/DeviceNotifyWatch.h"
#include "platform/windows/ForeignExceptions.h"
#include "platform/windows/JoinAfterExit.h"
#include "platform/windows/LoaderState.h"

namespace kt {

namespace {

// The longest library name or path converted; longer ones are not opened.
constexpr int kMaxPathChars = 32768;

// True when `name` holds a folder part, i.e. it is a path and not a bare
// file name.
bool isPath(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') return true;
  }
  return false;
}

class WindowsEnv final : public PortableEnv {
 public:
  WindowsEnv() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    countsPerSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  }

  // A bare name ("UFScannerC.dll") is looked for, in this order:
  //   1. a module of that name already loaded in the process (a host may
  //      load the SDK from a path of its choosing first);
  //   2. the folder of the plug-in's own DLL, where the SDK installed with
  //      the plug-in sits (a host's plugins folder): searched before the
  //      host's folders, so that another product's copy beside the host
  //      program does not shadow it; that folder is as trusted as the
  //      plug-in itself;
  //   3. the host program's folder, System32 and the folders the host added
  //      with AddDllDirectory.
  // Never the current folder or PATH. A path is made absolute and loaded
  // from there. In steps 2 and 3 the libraries the SDK needs are found
  // beside it and in the folders of step 3.
  void* openLibrary(const char* name) override {
    wchar_t* wide = toWide(name);
    if (wide == nullptr) return nullptr;
    // No message box for a damaged file or a missing dependency: the
    // caller sees the failed load and nothing else.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module = nullptr;
    if (isPath(name)) {
      module = loadAbsolute(wide);
    } else if (GetModuleHandleExW(0, wide, &module) == 0) {
      module = nullptr;
      wchar_t* beside = besidePlugin(wide);
      if (beside != nullptr) module = loadAbsolute(beside);
      std::free(beside);
      if (module == nullptr)
        module = LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    SetThreadErrorMode(oldMode, nullptr);
    std::free(wide);
    return reinterpret_cast<void*>(module);
  }
  void* findSymbol(void* library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }
  void closeLibrary(void* library) override { FreeLibrary(static_cast<HMODULE>(library)); }
  // A reference on the plug-in's own DLL, found by an address inside it.
  void* holdOwnModule() override {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&kMaxPathChars), &self) == 0) {
      return nullptr;
    }
    return reinterpret_cast<void*>(self);
  }
  void releaseOwnModule(void* hold) override {
    if (hold != nullptr) FreeLibrary(static_cast<HMODULE>(hold));
  }

  // winpthreads' threads, each joined only once the system's thread has
  // ended (see JoinAfterExit.h: a join that meets its thread's end costs
  // an event per load of the DLL).
  int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
    return startThreadJoinedAfterExit(handle, entry, argument);
  }
  int joinThread(pthread_t handle, void** result) override {
    return joinThreadAfterExit(handle, result);
  }

  bool runGuarded(void (*body)(void*), void* context) override {
    return runStoppingMicrosoftExceptions(body, context);
  }

  bool processExiting() override { return processShutdown() != nullptr && processShutdown()(); }
  bool underLoaderLock() override { return holdsLoaderLock(); }
  bool runDetached(void (*body)(void*), void* context) override {
    return runOnOwnThread(body, context);
  }

  std::uint32_t tickCount() override { return GetTickCount(); }
  std::uint64_t nowMicros() override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::uint64_t counts = static_cast<std::uint64_t>(now.QuadPart);
    // Split so that the product cannot overflow.
    return counts / countsPerSecond * 1000000u +
           counts % countsPerSecond * 1000000u / countsPerSecond;
  }
  DeviceWatch* watchDevices(std::uint16_t vendorId, DeviceEventSink* sink) override {
    return watchNotifiedDevices(vendorId, sink);
  }

 private:
  // The UTF-8 `text` as a malloc'd UTF-16 string, or nullptr.
  static wchar_t* toWide(const char* text) {
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (chars <= 0 || chars > kMaxPathChars) return nullptr;
    wchar_t* wide =
        static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<unsigned>(chars)));
    if (wide == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, chars) != chars) {
      std::free(wide);
      return nullptr;
    }
    return wide;
  }
  // Loads `path` made absolute, with the libraries it needs searched for
  // beside it first; nullptr when it cannot be loaded.
  static HMODULE loadAbsolute(const wchar_t* path) {
    wchar_t* full = absolutePath(path);
    if (full == nullptr) return nullptr;
    HMODULE module = LoadLibraryExW(
        full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    std::free(full);
    return module;
  }
  // The file `name` in the folder of the module this code is in (the
  // plug-in's DLL), as a malloc'd string, or nullptr.
  static wchar_t* besidePlugin(const wchar_t* name) {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&kMaxPathChars), &self) == 0) {
      return nullptr;
    }
    DWORD size = MAX_PATH;
    for (;;) {
      wchar_t* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * size));
      if (path == nullptr) return nullptr;
      const DWORD chars = GetModuleFileNameW(self, path, size);
      if (chars == 0) {
        std::free(path);
        return nullptr;
      }
      if (chars < size) {
        DWORD folderEnd = chars;
        while (folderEnd > 0 && path[folderEnd - 1] != L'\\' && path[folderEnd - 1] != L'/') {
          --folderEnd;
        }
        const DWORD nameChars = static_cast<DWORD>(wcslen(name));
        if (folderEnd == 0 || folderEnd + nameChars + 1 > static_cast<DWORD>(kMaxPathChars)) {
          std::free(path);
          return nullptr;
        }
        wchar_t* beside = static_cast<wchar_t*>(
            std::realloc(path, sizeof(wchar_t) * (folderEnd + nameChars + 1)));
        if (beside == nullptr) {
          std::free(path);
          return nullptr;
        }
        std::memcpy(beside + folderEnd, name, sizeof(wchar_t) * (nameChars + 1));
        return beside;
      }
      std::free(path);
      if (size >= static_cast<DWORD>(kMaxPathChars)) return nullptr;
      size *= 2;
    }
  }
  // `path` made absolute (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs that), as a
  // malloc'd string, or nullptr.
  static wchar_t* absolutePath(const wchar_t* path) {
    const DWORD chars = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (chars == 0 || chars > kMaxPathChars) return nullptr;
    wchar_t* full = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * chars));
    if (full == nullptr) return nullptr;
    const DWORD written = GetFullPathNameW(path, chars, full, nullptr);
    if (written == 0 || written >= chars) {
      std::free(full);
      return nullptr;
    }
    return full;
  }

  std::uint64_t countsPerSecond;  // constant after construction
};

}  // namespace

Env* defaultEnv() {
  // Built in static storage and never destroyed: plug-in threads may still
  // use it while the process exits, and making it cannot fail.
  alignas(WindowsEnv) static unsigned char storage[sizeof(WindowsEnv)];
  static Env* const windows = new (storage) WindowsEnv;
  return windows;
}

}  // namespace kt
