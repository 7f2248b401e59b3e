// LoaderState.cpp - see LoaderState.h.
#include "platform/windows/LoaderState.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace kt {

namespace {

HMODULE ntdll() { return GetModuleHandleW(L"ntdll.dll"); }

template <typename Fn>
Fn ntdllFunction(const char* name) {
  HMODULE module = ntdll();
  // Through void*: FARPROC's own type is no function's that is called here.
  return module == nullptr
             ? nullptr
             : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The loader lock is the critical section that the process environment
// block points at (PEB.LoaderLock, at 0x110 on x64, 0xA0 on x86); the block
// comes from ntdll's RtlGetCurrentPeb.
CRITICAL_SECTION* loaderLock() {
  using CurrentPeb = void*(WINAPI*)();
  static const CurrentPeb currentPeb = ntdllFunction<CurrentPeb>("RtlGetCurrentPeb");
  if (currentPeb == nullptr) return nullptr;
  const unsigned char* peb = static_cast<const unsigned char*>(currentPeb());
  if (peb == nullptr) return nullptr;
  const std::size_t offset = sizeof(void*) == 8 ? 0x110 : 0xA0;
  CRITICAL_SECTION* lock = nullptr;
  std::memcpy(&lock, peb + offset, sizeof lock);
  return lock;
}

struct Detached {
  void (*body)(void*);
  void* context;
  HMODULE self;
};

DWORD WINAPI detachedEntry(void* argument) {
  Detached run = *static_cast<Detached*>(argument);
  delete static_cast<Detached*>(argument);
  run.body(run.context);
  // The DLL may unload here, so the thread ends in the system's code.
  FreeLibraryAndExitThread(run.self, 0);
}

const char kOwnAddress = 0;

}  // namespace

ShutdownQuery processShutdown() {
  static const ShutdownQuery query = ntdllFunction<ShutdownQuery>("RtlDllShutdownInProgress");
  return query;
}

bool holdsLoaderLock() {
  using LockedByThread = BOOL(WINAPI*)(CRITICAL_SECTION*);
  static const LockedByThread lockedByThread =
      ntdllFunction<LockedByThread>("RtlIsCriticalSectionLockedByThread");
  CRITICAL_SECTION* lock = loaderLock();
  return lockedByThread != nullptr && lock != nullptr && lockedByThread(lock) != 0;
}

bool runOnOwnThread(void (*body)(void*), void* context) {
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&kOwnAddress), &self) == 0) {
    return false;
  }
  Detached* run = new (std::nothrow) Detached{body, context, self};
  HANDLE thread =
      run == nullptr ? nullptr : CreateThread(nullptr, 0, &detachedEntry, run, 0, nullptr);
  if (thread == nullptr) {
    delete run;
    FreeLibrary(self);
    return false;
  }
  CloseHandle(thread);
  return true;
}

}  // namespace kt
