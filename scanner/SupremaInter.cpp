#include "scanner/SupremaInter.h"

#include <cstring>

#include "scanner/VendorEntryPoints.h"

namespace kt {

namespace {
static_assert(SupremaInter::kEntryCount == kVendorEntryCount, "one name per binder entry");

template <typename Fn>
void makeStale(CachedEntry<Fn>& entry, std::uint32_t binderStamp) {
  entry.entryPoint.store(nullptr, std::memory_order_relaxed);
  entry.stamp.store(~binderStamp, std::memory_order_relaxed);
}
}  // namespace

const char* SupremaInter::entryName(Entry entry) {
  return entry >= 0 && entry < kEntryCount ? kVendorEntryNames[entry] : nullptr;
}

SupremaInter::SupremaInter() {
  makeStale(init, stamp);
  makeStale(uninit, stamp);
  makeStale(getScannerNumber, stamp);
  makeStale(abortCapturing, stamp);
  makeStale(captureSingleImage, stamp);
  makeStale(clearCaptureImageBuffer, stamp);
  makeStale(getScannerHandle, stamp);
  makeStale(getScannerID, stamp);
  makeStale(getCaptureImageBuffer, stamp);
  makeStale(isFingerOn, stamp);
  makeStale(setParameter, stamp);
  makeStale(getCaptureImageBufferInfo, stamp);
}

template <typename Fn>
void SupremaInter::lookUp(CachedEntry<Fn>& entry, Entry which) {
  // Two threads may look the same name up at once; both store the same
  // function. The function is stored before the stamp that publishes it.
  void* symbol = env()->findSymbol(libraryHandle, kVendorEntryNames[which]);
  Fn function;
  static_assert(sizeof(function) == sizeof(symbol), "function and object pointers differ");
  std::memcpy(&function, &symbol, sizeof(function));
  entry.entryPoint.store(function, std::memory_order_relaxed);
  entry.stamp.store(stamp, std::memory_order_release);
}

bool SupremaInter::isAvailable(Entry entry) {
  switch (entry) {
    case kInit:
      return resolve(init, entry) != nullptr;
    case kUninit:
      return resolve(uninit, entry) != nullptr;
    case kGetScannerNumber:
      return resolve(getScannerNumber, entry) != nullptr;
    case kAbortCapturing:
      return resolve(abortCapturing, entry) != nullptr;
    case kCaptureSingleImage:
      return resolve(captureSingleImage, entry) != nullptr;
    case kClearCaptureImageBuffer:
      return resolve(clearCaptureImageBuffer, entry) != nullptr;
    case kGetScannerHandle:
      return resolve(getScannerHandle, entry) != nullptr;
    case kGetScannerID:
      return resolve(getScannerID, entry) != nullptr;
    case kGetCaptureImageBuffer:
      return resolve(getCaptureImageBuffer, entry) != nullptr;
    case kIsFingerOn:
      return resolve(isFingerOn, entry) != nullptr;
    case kSetParameter:
      return resolve(setParameter, entry) != nullptr;
    case kGetCaptureImageBufferInfo:
      return resolve(getCaptureImageBufferInfo, entry) != nullptr;
    case kEntryCount:
      break;
  }
  return false;
}

int SupremaInter::UFS_Init() {
  UFS_InitFn f = resolve(init, kInit);
  return f != nullptr ? f() : 0;
}

int SupremaInter::UFS_Uninit() {
  UFS_UninitFn f = resolve(uninit, kUninit);
  return f != nullptr ? f() : 0;
}

int SupremaInter::UFS_GetScannerNumber(int* count) {
  UFS_GetScannerNumberFn f = resolve(getScannerNumber, kGetScannerNumber);
  return f != nullptr ? f(count) : 0;
}

int SupremaInter::UFS_AbortCapturing(HUFScanner scanner) {
  UFS_AbortCapturingFn f = resolve(abortCapturing, kAbortCapturing);
  return f != nullptr ? f(scanner) : 0;
}

int SupremaInter::UFS_CaptureSingleImage(HUFScanner scanner) {
  UFS_CaptureSingleImageFn f = resolve(captureSingleImage, kCaptureSingleImage);
  return f != nullptr ? f(scanner) : 0;
}

int SupremaInter::UFS_ClearCaptureImageBuffer(HUFScanner scanner) {
  UFS_ClearCaptureImageBufferFn f = resolve(clearCaptureImageBuffer, kClearCaptureImageBuffer);
  return f != nullptr ? f(scanner) : 0;
}

int SupremaInter::UFS_GetScannerHandle(int index, HUFScanner* scanner) {
  UFS_GetScannerHandleFn f = resolve(getScannerHandle, kGetScannerHandle);
  return f != nullptr ? f(index, scanner) : 0;
}

int SupremaInter::UFS_GetScannerID(HUFScanner scanner, char* scannerId) {
  UFS_GetScannerIDFn f = resolve(getScannerID, kGetScannerID);
  return f != nullptr ? f(scanner, scannerId) : 0;
}

int SupremaInter::UFS_GetCaptureImageBuffer(HUFScanner scanner, unsigned char* pixels) {
  UFS_GetCaptureImageBufferFn f = resolve(getCaptureImageBuffer, kGetCaptureImageBuffer);
  return f != nullptr ? f(scanner, pixels) : 0;
}

int SupremaInter::UFS_IsFingerOn(HUFScanner scanner, int* fingerOn) {
  UFS_IsFingerOnFn f = resolve(isFingerOn, kIsFingerOn);
  return f != nullptr ? f(scanner, fingerOn) : 0;
}

int SupremaInter::UFS_SetParameter(HUFScanner scanner, int parameter, void* value) {
  UFS_SetParameterFn f = resolve(setParameter, kSetParameter);
  return f != nullptr ? f(scanner, parameter, value) : 0;
}

int SupremaInter::UFS_GetCaptureImageBufferInfo(HUFScanner scanner, int* width, int* height,
                                                int* resolution) {
  UFS_GetCaptureImageBufferInfoFn f =
      resolve(getCaptureImageBufferInfo, kGetCaptureImageBufferInfo);
  return f != nullptr ? f(scanner, width, height, resolution) : 0;
}

}  // namespace kt
