// SupremaInter.h - the binder to the vendor scanner SDK.
//
// One call operation per vendor entry point, named like it. Each entry point
// is looked up by name at its first call while the library is open, once in
// the binder's life; afterwards a call costs one comparison and one indirect
// call: no lookup, no lock, no allocation. A call that cannot be made (no
// library open, or the library lacks the entry point) returns 0 without
// reaching the vendor; isAvailable tells such a call from a vendor success.
//
// Threads: the call operations and isAvailable may be used from any number
// of threads at once while the library stays open. Exceptions thrown by a
// vendor function pass through unchanged.
#ifndef KT_SCANNER_SUPREMAINTER_H
#define KT_SCANNER_SUPREMAINTER_H

#include <atomic>
#include <cstdint>

#include "scanner/PDLL.h"
#include "scanner/UFScannerApi.h"

namespace kt {

// The lookup of one entry point. Current when its stamp equals the binder's.
// entryPoint is written before stamp (release), and read after it (acquire),
// so no thread sees a current entry without its function.
template <typename Fn>
struct CachedEntry {
  std::atomic<Fn> entryPoint;
  std::atomic<std::uint32_t> stamp;
};

class SupremaInter : public PDLL {
 public:
  // The twelve entry points, in the order of the binder's entries.
  enum Entry {
    kInit,
    kUninit,
    kGetScannerNumber,
    kAbortCapturing,
    kCaptureSingleImage,
    kClearCaptureImageBuffer,
    kGetScannerHandle,
    kGetScannerID,
    kGetCaptureImageBuffer,
    kIsFingerOn,
    kSetParameter,
    kGetCaptureImageBufferInfo,
    kEntryCount
  };
  static const char* entryName(Entry entry);

  SupremaInter();

  // True when a call through `entry` reaches the vendor: the library is open
  // and has the entry point. Looks the entry point up if it is not yet.
  bool isAvailable(Entry entry);

  int UFS_Init();
  int UFS_Uninit();
  int UFS_GetScannerNumber(int* count);
  int UFS_AbortCapturing(HUFScanner scanner);
  int UFS_CaptureSingleImage(HUFScanner scanner);
  int UFS_ClearCaptureImageBuffer(HUFScanner scanner);
  int UFS_GetScannerHandle(int index, HUFScanner* scanner);
  int UFS_GetScannerID(HUFScanner scanner, char* scannerId);
  int UFS_GetCaptureImageBuffer(HUFScanner scanner, unsigned char* pixels);
  int UFS_IsFingerOn(HUFScanner scanner, int* fingerOn);
  int UFS_SetParameter(HUFScanner scanner, int parameter, void* value);
  int UFS_GetCaptureImageBufferInfo(HUFScanner scanner, int* width, int* height, int* resolution);

 private:
  // The function of an entry, looked up on first use; nullptr when the
  // library is closed or lacks it.
  template <typename Fn>
  Fn resolve(CachedEntry<Fn>& entry, Entry which) {
    if (libraryHandle == nullptr) return nullptr;
    if (entry.stamp.load(std::memory_order_acquire) != stamp) lookUp(entry, which);
    return entry.entryPoint.load(std::memory_order_relaxed);
  }
  template <typename Fn>
  void lookUp(CachedEntry<Fn>& entry, Entry which);

  CachedEntry<UFS_InitFn> init;
  CachedEntry<UFS_UninitFn> uninit;
  CachedEntry<UFS_GetScannerNumberFn> getScannerNumber;
  CachedEntry<UFS_AbortCapturingFn> abortCapturing;
  CachedEntry<UFS_CaptureSingleImageFn> captureSingleImage;
  CachedEntry<UFS_ClearCaptureImageBufferFn> clearCaptureImageBuffer;
  CachedEntry<UFS_GetScannerHandleFn> getScannerHandle;
  CachedEntry<UFS_GetScannerIDFn> getScannerID;
  CachedEntry<UFS_GetCaptureImageBufferFn> getCaptureImageBuffer;
  CachedEntry<UFS_IsFingerOnFn> isFingerOn;
  CachedEntry<UFS_SetParameterFn> setParameter;
  CachedEntry<UFS_GetCaptureImageBufferInfoFn> getCaptureImageBufferInfo;
};

}  // namespace kt

#endif  // KT_SCANNER_SUPREMAINTER_H
