// EnvWindows.cpp - the real platform services on Windows: LoadLibraryExW
// with the safe search order, GetProcAddress, GetTickCount and the
// performance counter, device notifications (DeviceNotifyWatch.cpp);
// pauses, threads and memory come from PortableEnv.
//
// Threads are POSIX threads here too: MinGW-w64's winpthreads, linked into
// the DLL, maps them onto Windows threads, so the thread layer is the same
// on every platform.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "platform/PortableEnv.h"
#include "platform/windows/DeviceNotifyWatch.h"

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

  // A bare name ("UFScannerC.dll") is looked for, once no module of that
  // name is loaded already, in the host program's folder, in System32 and in
  // the folders the host added with AddDllDirectory, never in the current
  // folder or along PATH. A path is made absolute and loaded from there; the
  // libraries it needs are found beside it and in the same folders.
  void* openLibrary(const char* name) override {
    wchar_t* wide = toWide(name);
    if (wide == nullptr) return nullptr;
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    wchar_t* full = nullptr;
    if (isPath(name)) {
      full = absolutePath(wide);
      flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    }
    // No message box for a damaged file or a missing dependency: the
    // caller sees the failed load and nothing else.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module = nullptr;
    if (!isPath(name) || full != nullptr) {
      module = LoadLibraryExW(full != nullptr ? full : wide, nullptr, flags);
    }
    SetThreadErrorMode(oldMode, nullptr);
    std::free(full);
    std::free(wide);
    return reinterpret_cast<void*>(module);
  }
  void* findSymbol(void* library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }
  void closeLibrary(void* library) override { FreeLibrary(static_cast<HMODULE>(library)); }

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
