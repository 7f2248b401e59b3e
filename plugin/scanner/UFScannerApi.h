// UFScannerApi.h - the vendor scanner SDK's entry points, listed once.
// Every result is an int: 0 for success, anything else for failure.
// The library is opened at run time by name; nothing here is linked.
//
//   UFS_Init()                         first call after the library opens
//   UFS_Uninit()                       last call, after every other has ended
//   UFS_GetScannerNumber(&count)       attached scanners (monitor thread)
//   UFS_GetScannerHandle(i, &handle)   handle at index i; stable while attached
//   UFS_GetScannerID(handle, id[40])   NUL-terminated ID of up to 39 characters
//   UFS_SetParameter(handle, 201, &v)  sent once per capture start, v = 0
//   UFS_CaptureSingleImage(handle)     blocks until a finger was scanned;
//                                      UFS_AbortCapturing makes it return
//   UFS_GetCaptureImageBufferInfo(handle, &w, &h, &dpi)
//   UFS_GetCaptureImageBuffer(handle, pixels[w*h])
//   UFS_IsFingerOn(handle, &on)        on != 0 while a finger lies on it
//   UFS_ClearCaptureImageBuffer(handle)
//   UFS_AbortCapturing(handle)         from another thread than the capture
//
// The SDK is called from the monitor thread and every capture thread at once.
//
// KT_VENDOR_API is the one list of them. Everything that names the entry
// points one by one is made from it: the binder's calls and its entries
// (SupremaInter.h), the names looked up (VendorEntryPoints.h), and in the
// stand-ins for the SDK the simulator's declarations, the recorder's
// forwarding exports, the recording format's entry numbers and the test
// stubs. A new entry point is one line here, plus what each stand-in does
// when it is called.
#ifndef KT_SCANNER_UFSCANNERAPI_H
#define KT_SCANNER_UFSCANNERAPI_H

namespace kt {

// The vendor's opaque, pointer-sized scanner handle, compared by value.
typedef void* HUFScanner;

// Size of the buffer UFS_GetScannerID writes into.
constexpr int kScannerIdBufferSize = 40;

}  // namespace kt

// X(Function, Name, Result, Parameters, Arguments), one row per entry point,
// in the binder's order (which is also the order of the simulator's
// KtSimEntry numbers). Function is the exported name, Name the same without
// "UFS_" for the names made from it (SupremaInter::kName, ktrec::entry::kName).
// Parameters name kt::HUFScanner as HUFScanner: expand the list where that
// name is visible.
// clang-format off
#define KT_VENDOR_API(X)                                                                             \
  /* UFS_Init(): initialize, on a host thread, once per load: the first call                       \
     after the library opens. 0: the SDK is ready. Anything else fails                             \
     initialize (CAP_ERR_INIT_FAILED); the library is closed again without                         \
     UFS_Uninit. */                                                                                \
  X(UFS_Init,                      Init,                      int, (),                                      ()) \
  /* UFS_Uninit(): finalize (and an initialize whose monitor did not                               \
     start), on a host thread: the last call, after the monitor and every                          \
     capture thread have ended, before the library closes. Result unused. */                       \
  X(UFS_Uninit,                    Uninit,                    int, (),                                      ()) \
  /* UFS_GetScannerNumber(&count): the monitor thread, once per pass.                              \
     0: count written, the number of attached scanners. Anything else, or a                        \
     count above kMaxScannerCount: the pass changes nothing. Missing from                          \
     the library: no pass changes anything. */                                                     \
  X(UFS_GetScannerNumber,          GetScannerNumber,          int, (int* count),                            (count)) \
  /* UFS_AbortCapturing(scanner): the thread that stops a capture (a host                          \
     thread, the monitor removing a sensor, finalize), while the scanner's                         \
     capture thread may be inside UFS_CaptureSingleImage: a waiting capture                        \
     call returns. An abort that comes before the call waits may be lost, so                       \
     it is sent again every kAbortRepeatMs while the capture thread is inside                      \
     that call, and never while it is elsewhere (in a host callback, say).                         \
     Result unused. Missing: a stop waits until the capture call returns by                        \
     itself. */                                                                                    \
  X(UFS_AbortCapturing,            AbortCapturing,            int, (HUFScanner scanner),                    (scanner)) \
  /* UFS_CaptureSingleImage(scanner): the capture thread; waits until a                            \
     finger has been scanned. 0: an image is in the SDK's capture buffer.                          \
     Anything else, or an exception: no image; the loop pauses                                     \
     kRetryPauseMs and tries again while the capture runs. Missing: no image                       \
     is ever taken. */                                                                             \
  X(UFS_CaptureSingleImage,        CaptureSingleImage,        int, (HUFScanner scanner),                    (scanner)) \
  /* UFS_ClearCaptureImageBuffer(scanner): the capture thread, after each                          \
     image's FINGER_UP and after a capture whose image could not be                                \
     delivered: empties the SDK's capture buffer. Result unused; may be                            \
     missing. */                                                                                   \
  X(UFS_ClearCaptureImageBuffer,   ClearCaptureImageBuffer,   int, (HUFScanner scanner),                    (scanner)) \
  /* UFS_GetScannerHandle(index, &handle): the monitor thread, index 0 to                          \
     count-1, for arrivals and again for departures. 0: handle written; it                         \
     stays the same while the scanner is attached and is compared by value.                        \
     Anything else: that index is passed over. Missing: no pass changes                            \
     anything. */                                                                                  \
  X(UFS_GetScannerHandle,          GetScannerHandle,          int, (int index, HUFScanner* scanner),        (index, scanner)) \
  /* UFS_GetScannerID(scanner, id[40]): the monitor thread, once when a                            \
     scanner arrives, the first byte preset to NUL: writes the scanner's ID,                       \
     NUL-terminated, at most 39 characters (the plug-in cuts it there                              \
     anyway). Result unused; after an exception the ID is empty. */                                \
  X(UFS_GetScannerID,              GetScannerID,              int, (HUFScanner scanner, char* scannerId),   (scanner, scannerId)) \
  /* UFS_GetCaptureImageBuffer(scanner, pixels): the capture thread, after                         \
     a successful capture and size: copies the image, width x height bytes,                        \
     one per pixel, into a buffer the plug-in has zeroed. A result other than                      \
     0, or missing: no image is delivered (a failed capture). */                                   \
  X(UFS_GetCaptureImageBuffer,     GetCaptureImageBuffer,     int, (HUFScanner scanner, unsigned char* pixels), (scanner, pixels)) \
  /* UFS_IsFingerOn(scanner, &on): the capture thread, after the image, at                         \
     most once per kFingerPollMicros, `on` preset to 1. 0 with on == 0: the                        \
     finger has left, FINGER_UP follows. A result other than 0 also ends the                       \
     wait at once. Missing: the finger counts as on until the stop. */                             \
  X(UFS_IsFingerOn,                IsFingerOn,                int, (HUFScanner scanner, int* fingerOn),     (scanner, fingerOn)) \
  /* UFS_SetParameter(scanner, 201, &value): the capture thread, once at                           \
     every capture start, value an int holding 0. Result unused; may be                            \
     missing. */                                                                                   \
  X(UFS_SetParameter,              SetParameter,              int, (HUFScanner scanner, int parameter, void* value), (scanner, parameter, value)) \
  /* UFS_GetCaptureImageBufferInfo(scanner, &width, &height, &dpi): the                            \
     capture thread, after a successful capture. 0: the three written; the                         \
     resolution goes to the host as both x and y. Anything else, a width or                        \
     height below 1, or more than kMaxImageBytes, or missing: a failed                             \
     capture. */                                                                                   \
  X(UFS_GetCaptureImageBufferInfo, GetCaptureImageBufferInfo, int, (HUFScanner scanner, int* width, int* height, int* resolution), (scanner, width, height, resolution))
// clang-format on

namespace kt {

// One function pointer type per entry point: UFS_InitFn, UFS_UninitFn, ...
extern "C" {
#define KT_VENDOR_FUNCTION_TYPE(Function, Name, Result, Parameters, Arguments) \
  typedef Result(*Function##Fn) Parameters;
KT_VENDOR_API(KT_VENDOR_FUNCTION_TYPE)
#undef KT_VENDOR_FUNCTION_TYPE
}

// The entry points' positions in KT_VENDOR_API, from 0: kVendorInit, ...
enum VendorEntry : int {
#define KT_VENDOR_POSITION(Function, Name, Result, Parameters, Arguments) kVendor##Name,
  KT_VENDOR_API(KT_VENDOR_POSITION)
#undef KT_VENDOR_POSITION
};

// How many there are.
#define KT_VENDOR_ONE(Function, Name, Result, Parameters, Arguments) +1
constexpr int kVendorEntryCount = 0 KT_VENDOR_API(KT_VENDOR_ONE);
#undef KT_VENDOR_ONE

// The function pointer type of the entry point at a position.
template <int Position>
struct VendorFunction;
#define KT_VENDOR_FUNCTION_AT(Function, Name, Result, Parameters, Arguments) \
  template <>                                                                \
  struct VendorFunction<kVendor##Name> {                                     \
    using Type = Function##Fn;                                               \
  };
KT_VENDOR_API(KT_VENDOR_FUNCTION_AT)
#undef KT_VENDOR_FUNCTION_AT

}  // namespace kt

#endif  // KT_SCANNER_UFSCANNERAPI_H
