// DllMainWindows.cpp - the DLL's entry, Windows only: at an unload by
// FreeLibrary (not at process exit), the per-thread state that the linked-in
// threads library (winpthreads) and thread-local storage keep for the
// unloading thread is released, as it would be if that thread ended.
//
// winpthreads makes such state (a duplicate of the thread's handle and an
// event) for any host thread that waits on a condition variable or joins a
// thread, and frees it only when that thread ends. A host thread that
// outlives the DLL would keep two handles per load: a host that loads,
// uses and unloads the plug-in in a loop would grow without end.
#include <windows.h>

#include <cstdint>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Runs this DLL's TLS callbacks for the calling thread as at its end.
void releaseCallingThreadState(HINSTANCE self) {
  // As an address: the headers lie beyond the DOS header the symbol names.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + static_cast<std::uintptr_t>(__ImageBase.e_lfanew));
  const IMAGE_DATA_DIRECTORY& entry =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (entry.VirtualAddress == 0) return;
  const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* callback = reinterpret_cast<const PIMAGE_TLS_CALLBACK*>(tls->AddressOfCallBacks);
  for (; callback != nullptr && *callback != nullptr; ++callback) {
    (*callback)(self, DLL_THREAD_DETACH, nullptr);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  // reserved is null for FreeLibrary, non-null when the process exits
  // (then nothing needs releasing).
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) releaseCallingThreadState(self);
  return TRUE;
}
