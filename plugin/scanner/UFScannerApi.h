// UFScannerApi.h - the vendor scanner SDK's entry points as the plug-in calls
// them. Every result is an int: 0 for success, anything else for failure.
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
#ifndef KT_SCANNER_UFSCANNERAPI_H
#define KT_SCANNER_UFSCANNERAPI_H

namespace kt {

// The vendor's opaque, pointer-sized scanner handle, compared by value.
typedef void* HUFScanner;

extern "C" {
typedef int (*UFS_InitFn)();
typedef int (*UFS_UninitFn)();
typedef int (*UFS_GetScannerNumberFn)(int* count);
typedef int (*UFS_AbortCapturingFn)(HUFScanner scanner);
typedef int (*UFS_CaptureSingleImageFn)(HUFScanner scanner);
typedef int (*UFS_ClearCaptureImageBufferFn)(HUFScanner scanner);
typedef int (*UFS_GetScannerHandleFn)(int index, HUFScanner* scanner);
typedef int (*UFS_GetScannerIDFn)(HUFScanner scanner, char* scannerId);
typedef int (*UFS_GetCaptureImageBufferFn)(HUFScanner scanner, unsigned char* pixels);
typedef int (*UFS_IsFingerOnFn)(HUFScanner scanner, int* fingerOn);
typedef int (*UFS_SetParameterFn)(HUFScanner scanner, int parameter, void* value);
typedef int (*UFS_GetCaptureImageBufferInfoFn)(HUFScanner scanner, int* width, int* height,
                                               int* resolution);
}

// Size of the buffer UFS_GetScannerID writes into.
constexpr int kScannerIdBufferSize = 40;

}  // namespace kt

#endif  // KT_SCANNER_UFSCANNERAPI_H
