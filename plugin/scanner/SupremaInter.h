// SupremaInter.h - the binder to the vendor scanner SDK.
//
// One call operation per vendor entry point, named like it. Each entry point
// is looked up by name at its first call while the library is open, once in
// the binder's life; afterwards a call costs one comparison and one indirect
// call: no lookup, no lock, no allocation. A call that cannot be made (no
// library open, or the library lacks the entry point) returns 0 without
// reaching the vendor; isAvailable tells such a call from a vendor success.
//
// The call operations never throw: an exception that comes out of a vendor
// function is caught here, once for every entry point, and the call yields
// kVendorThrew, a failure like any non-zero result.
//
// Threads: the call operations and isAvailable may be used from any number
// of threads at once while the library stays open.
#ifndef KT_SCANNER_SUPREMAINTER_H
#define KT_SCANNER_SUPREMAINTER_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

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

  // What a call yields when the vendor function threw.
  static constexpr int kVendorThrew = std::numeric_limits<int>::min();

  SupremaInter();

  // True when a call through `entry` reaches the vendor: the library is open
  // and has the entry point. Looks the entry point up if it is not yet.
  bool isAvailable(Entry entry);

  // The vendor's result; 0 when the call cannot be made; kVendorThrew.
  int UFS_Init() noexcept { return call(init, kInit); }
  int UFS_Uninit() noexcept { return call(uninit, kUninit); }
  int UFS_GetScannerNumber(int* count) noexcept {
    return call(getScannerNumber, kGetScannerNumber, count);
  }
  int UFS_AbortCapturing(HUFScanner scanner) noexcept {
    return call(abortCapturing, kAbortCapturing, scanner);
  }
  int UFS_CaptureSingleImage(HUFScanner scanner) noexcept {
    return call(captureSingleImage, kCaptureSingleImage, scanner);
  }
  int UFS_ClearCaptureImageBuffer(HUFScanner scanner) noexcept {
    return call(clearCaptureImageBuffer, kClearCaptureImageBuffer, scanner);
  }
  int UFS_GetScannerHandle(int index, HUFScanner* scanner) noexcept {
    return call(getScannerHandle, kGetScannerHandle, index, scanner);
  }
  int UFS_GetScannerID(HUFScanner scanner, char* scannerId) noexcept {
    return call(getScannerID, kGetScannerID, scanner, scannerId);
  }
  int UFS_GetCaptureImageBuffer(HUFScanner scanner, unsigned char* pixels) noexcept {
    return call(getCaptureImageBuffer, kGetCaptureImageBuffer, scanner, pixels);
  }
  int UFS_IsFingerOn(HUFScanner scanner, int* fingerOn) noexcept {
    return call(isFingerOn, kIsFingerOn, scanner, fingerOn);
  }
  int UFS_SetParameter(HUFScanner scanner, int parameter, void* value) noexcept {
    return call(setParameter, kSetParameter, scanner, parameter, value);
  }
  int UFS_GetCaptureImageBufferInfo(HUFScanner scanner, int* width, int* height,
                                    int* resolution) noexcept {
    return call(getCaptureImageBufferInfo, kGetCaptureImageBufferInfo, scanner, width, height,
                resolution);
  }

 private:
  // The function of an entry, looked up on first use; nullptr when the
  // library is closed or lacks it.
  template <typename Fn>
  Fn resolve(CachedEntry<Fn>& entry, Entry which) {
    if (libraryHandle == nullptr) return nullptr;
    if (entry.stamp.load(std::memory_order_acquire) != stamp) lookUp(entry, which);
    return entry.entryPoint.load(std::memory_order_relaxed);
  }
  // Two threads may look the same name up at once; both store the same
  // function. The function is stored before the stamp that publishes it.
  template <typename Fn>
  void lookUp(CachedEntry<Fn>& entry, Entry which) {
    void* symbol = findEntryPoint(which);
    Fn function;
    static_assert(sizeof(function) == sizeof(symbol), "function and object pointers differ");
    std::memcpy(&function, &symbol, sizeof(function));
    entry.entryPoint.store(function, std::memory_order_relaxed);
    entry.stamp.store(stamp, std::memory_order_release);
  }
  // The library's symbol of that entry point's name, or nullptr.
  void* findEntryPoint(Entry which);
  // The one place a vendor function is called: 0 when it cannot be, its
  // result otherwise, kVendorThrew when it threw.
  template <typename Fn, typename... Args>
  int call(CachedEntry<Fn>& entry, Entry which, Args... args) noexcept {
    const Fn function = resolve(entry, which);
    if (function == nullptr) return 0;
    try {
      return function(args...);
    } catch (...) {
      return kVendorThrew;
    }
  }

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
