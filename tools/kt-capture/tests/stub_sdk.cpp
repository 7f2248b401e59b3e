// A stand-in for a real scanner SDK in the tests of kt-capture: the twelve
// UFS_* entry points under the SDK's soname, no scanner, and none of the
// simulator's ktsim_* control functions.
#define KT_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kStubFailure = -1;
}  // namespace

KT_STUB_EXPORT int UFS_Init() { return 0; }
KT_STUB_EXPORT int UFS_Uninit() { return 0; }
KT_STUB_EXPORT int UFS_GetScannerNumber(int* count) {
  if (count == nullptr) return kStubFailure;
  *count = 0;
  return 0;
}
KT_STUB_EXPORT int UFS_GetScannerHandle(int, void**) { return kStubFailure; }
KT_STUB_EXPORT int UFS_GetScannerID(void*, char*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_SetParameter(void*, int, void*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_CaptureSingleImage(void*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_GetCaptureImageBuffer(void*, unsigned char*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_ClearCaptureImageBuffer(void*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_AbortCapturing(void*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_GetCaptureImageBufferInfo(void*, int*, int*, int*) { return kStubFailure; }
KT_STUB_EXPORT int UFS_IsFingerOn(void*, int*) { return kStubFailure; }
