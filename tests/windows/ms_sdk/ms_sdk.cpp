// ms_sdk.cpp - a stand-in for UFScannerC.dll built as Microsoft's compiler
// builds a vendor SDK (clang for x86_64-pc-windows-msvc, or
// i686-pc-windows-msvc in the 32-bit build; no C runtime of its own): it
// throws real C++ exceptions of Microsoft's ABI, and it imports a DLL of
// its own (UFHelper.dll) that must be found beside it.
//
// The environment variable KT_MS_SDK, read by every UFS_Init, picks what it
// does:
//   (unset)          one scanner reported, captures fail (return -1)
//   init-throws      UFS_Init throws an int from under a local object whose
//                    destructor, run as the exception leaves, sets the
//                    environment variable KT_MS_SDK_UNWOUND to "1" (read by
//                    the host once the SDK may be unloaded)
//   init-faults      UFS_Init writes to an address that is not mapped (an
//                    access violation, which the plug-in must pass on)
//   capture-throws   one scanner; every UFS_CaptureSingleImage throws
// msSdkCaptureCalls() counts the capture calls since the last UFS_Init.
#include <stddef.h>
#include <stdint.h>

extern "C" {
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(const wchar_t* name,
                                                                      wchar_t* value,
                                                                      unsigned long size);
// noexcept: called from a destructor, which could not let it throw.
__declspec(dllimport) int __stdcall SetEnvironmentVariableW(const wchar_t* name,
                                                            const wchar_t* value) noexcept;
__declspec(dllimport) int msSdkHelperReady();
// The type_info table that Microsoft's runtime keeps for a thrown type's
// descriptor; linked in place of ??_7type_info@@6B@, which msvcrt.dll does
// not export. Nothing reads it while the plug-in stops the exception.
const void* ktTypeInfoTable[2] = {nullptr, nullptr};
}

namespace {

enum Mode { kPlain, kInitThrows, kInitFaults, kCaptureThrows };
Mode gMode = kPlain;
int gCaptureCalls = 0;  // atomic through __atomic builtins

bool same(const wchar_t* a, const wchar_t* b) {
  size_t i = 0;
  for (; a[i] != 0 && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

Mode readMode() {
  wchar_t value[32];
  const unsigned long n = GetEnvironmentVariableW(L"KT_MS_SDK", value, 32);
  if (n == 0 || n >= 32) return kPlain;
  if (same(value, L"init-throws")) return kInitThrows;
  if (same(value, L"init-faults")) return kInitFaults;
  if (same(value, L"capture-throws")) return kCaptureThrows;
  return kPlain;
}

// Out of line, so that the throw is a real call to the runtime's thrower.
__declspec(noinline) void throwFromSdk(int value) { throw value; }

struct MarksItsUnwinding {
  ~MarksItsUnwinding() { SetEnvironmentVariableW(L"KT_MS_SDK_UNWOUND", L"1"); }
};

// Read through a volatile, so that the compiler neither sees the address
// nor drops the store.
uintptr_t volatile gUnmapped = 16;
__declspec(noinline) void faultInSdk() { *reinterpret_cast<volatile int*>(gUnmapped) = 1; }

}  // namespace

#define KT_EXPORT extern "C" __declspec(dllexport)

KT_EXPORT int UFS_Init() {
  if (msSdkHelperReady() != 0) return -1;
  gMode = readMode();
  __atomic_store_n(&gCaptureCalls, 0, __ATOMIC_RELAXED);
  if (gMode == kInitThrows) {
    MarksItsUnwinding marker;
    throwFromSdk(1);
  }
  if (gMode == kInitFaults) faultInSdk();
  return 0;
}
KT_EXPORT int UFS_Uninit() { return 0; }
KT_EXPORT int UFS_GetScannerNumber(int* count) {
  *count = 1;
  return 0;
}
KT_EXPORT int UFS_GetScannerHandle(int index, void** handle) {
  if (index != 0) return -1;
  *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5100));
  return 0;
}
KT_EXPORT int UFS_GetScannerID(void*, char* id) {
  const char text[] = "MSSDK-000001";
  for (size_t i = 0; i < sizeof text; ++i) id[i] = text[i];
  return 0;
}
KT_EXPORT int UFS_SetParameter(void*, int, void*) { return 0; }
KT_EXPORT int UFS_CaptureSingleImage(void*) {
  __atomic_add_fetch(&gCaptureCalls, 1, __ATOMIC_RELAXED);
  if (gMode == kCaptureThrows) throwFromSdk(2);
  return -1;
}
KT_EXPORT int UFS_AbortCapturing(void*) { return 0; }
KT_EXPORT int UFS_GetCaptureImageBufferInfo(void*, int*, int*, int*) { return -1; }
KT_EXPORT int UFS_GetCaptureImageBuffer(void*, unsigned char*) { return -1; }
KT_EXPORT int UFS_IsFingerOn(void*, int* on) {
  *on = 0;
  return 0;
}
KT_EXPORT int UFS_ClearCaptureImageBuffer(void*) { return 0; }
KT_EXPORT int msSdkCaptureCalls() { return __atomic_load_n(&gCaptureCalls, __ATOMIC_RELAXED); }
