// A scanner SDK whose UFS_Init fails, for the live view's test of a run
// that ends as soon as its server has started: the twelve UFS_* entry
// points under the SDK's soname, every one failing.
#define KT_FAILING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kFailure = -1;
}  // namespace

KT_FAILING_EXPORT int UFS_Init() { return kFailure; }
KT_FAILING_EXPORT int UFS_Uninit() { return kFailure; }
KT_FAILING_EXPORT int UFS_GetScannerNumber(int*) { return kFailure; }
KT_FAILING_EXPORT int UFS_GetScannerHandle(int, void**) { return kFailure; }
KT_FAILING_EXPORT int UFS_GetScannerID(void*, char*) { return kFailure; }
KT_FAILING_EXPORT int UFS_SetParameter(void*, int, void*) { return kFailure; }
KT_FAILING_EXPORT int UFS_CaptureSingleImage(void*) { return kFailure; }
KT_FAILING_EXPORT int UFS_GetCaptureImageBuffer(void*, unsigned char*) { return kFailure; }
KT_FAILING_EXPORT int UFS_ClearCaptureImageBuffer(void*) { return kFailure; }
KT_FAILING_EXPORT int UFS_AbortCapturing(void*) { return kFailure; }
KT_FAILING_EXPORT int UFS_GetCaptureImageBufferInfo(void*, int*, int*, int*) { return kFailure; }
KT_FAILING_EXPORT int UFS_IsFingerOn(void*, int*) { return kFailure; }
