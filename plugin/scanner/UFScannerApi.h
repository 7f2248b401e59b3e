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
  X(UFS_Init,                      Init,                      int, (),                                      ()) \
  X(UFS_Uninit,                    Uninit,                    int, (),                                      ()) \
  X(UFS_GetScannerNumber,          GetScannerNumber,          int, (int* count),                            (count)) \
  X(UFS_AbortCapturing,            AbortCapturing,            int, (HUFScanner scanner),                    (scanner)) \
  X(UFS_CaptureSingleImage,        CaptureSingleImage,        int, (HUFScanner scanner),                    (scanner)) \
  X(UFS_ClearCaptureImageBuffer,   ClearCaptureImageBuffer,   int, (HUFScanner scanner),                    (scanner)) \
  X(UFS_GetScannerHandle,          GetScannerHandle,          int, (int index, HUFScanner* scanner),        (index, scanner)) \
  X(UFS_GetScannerID,              GetScannerID,              int, (HUFScanner scanner, char* scannerId),   (scanner, scannerId)) \
  X(UFS_GetCaptureImageBuffer,     GetCaptureImageBuffer,     int, (HUFScanner scanner, unsigned char* pixels), (scanner, pixels)) \
  X(UFS_IsFingerOn,                IsFingerOn,                int, (HUFScanner scanner, int* fingerOn),     (scanner, fingerOn)) \
  X(UFS_SetParameter,              SetParameter,              int, (HUFScanner scanner, int parameter, void* value), (scanner, parameter, value)) \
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
