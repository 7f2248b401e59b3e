// VendorEntryPoints.h - the names of the twelve vendor entry points the
// plug-in calls.
//
// Header only, no dependencies: the binder looks the names up in the vendor
// library, and stand-ins for that library (the simulator, test doubles)
// include this so that they define exactly the same names in the same order.
#ifndef KT_SCANNER_VENDORENTRYPOINTS_H
#define KT_SCANNER_VENDORENTRYPOINTS_H

namespace kt {

constexpr int kVendorEntryCount = 12;

// In the order of the binder's entries (SupremaInter::Entry).
inline constexpr const char* kVendorEntryNames[kVendorEntryCount] = {
    "UFS_Init",
    "UFS_Uninit",
    "UFS_GetScannerNumber",
    "UFS_AbortCapturing",
    "UFS_CaptureSingleImage",
    "UFS_ClearCaptureImageBuffer",
    "UFS_GetScannerHandle",
    "UFS_GetScannerID",
    "UFS_GetCaptureImageBuffer",
    "UFS_IsFingerOn",
    "UFS_SetParameter",
    "UFS_GetCaptureImageBufferInfo",
};

}  // namespace kt

#endif  // KT_SCANNER_VENDORENTRYPOINTS_H
