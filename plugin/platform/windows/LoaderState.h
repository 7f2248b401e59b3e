// LoaderState.h - what the Windows loader is doing to the calling thread,
// for teardown that must not wait: the process ending, the loader lock
// held (inside a DllMain), and a thread that keeps the DLL while it runs.
#ifndef KT_PLATFORM_WINDOWS_LOADERSTATE_H
#define KT_PLATFORM_WINDOWS_LOADERSTATE_H

namespace kt {

// ntdll's RtlDllShutdownInProgress, or nullptr when it cannot be found.
using ShutdownQuery = unsigned char(__stdcall*)();
ShutdownQuery processShutdown();
// True when the calling thread holds the loader lock.
bool holdsLoaderLock();
// Runs body(context) on a new thread holding a reference on this DLL,
// released by FreeLibraryAndExitThread as the thread ends. False when the
// thread could not be made.
bool runOnOwnThread(void (*body)(void*), void* context);

}  // namespace kt

#endif  // KT_PLATFORM_WINDOWS_LOADERSTATE_H
