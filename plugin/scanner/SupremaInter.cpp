#include "scanner/SupremaInter.h"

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

void* SupremaInter::findEntryPoint(Entry which) {
  return env()->findSymbol(libraryHandle, kVendorEntryNames[which]);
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

}  // namespace kt
