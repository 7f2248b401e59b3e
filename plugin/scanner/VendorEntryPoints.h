// VendorEntryPoints.h - the names of the vendor entry points the plug-in
// calls, made from KT_VENDOR_API.
//
// Header only, no dependencies but UFScannerApi.h: the binder looks the
// names up in the vendor library, and stand-ins for that library (the
// simulator, the recorder, test doubles) include this so that they define
// exactly the same names in the same order.
#ifndef KT_SCANNER_VENDORENTRYPOINTS_H
#define KT_SCANNER_VENDORENTRYPOINTS_H

#include "scanner/UFScannerApi.h"

namespace kt {

// In the order of KT_VENDOR_API (VendorEntry).
inline constexpr const char* kVendorEntryNames[kVendorEntryCount] = {
#define KT_VENDOR_NAME(Function, Name, Result, Parameters, Arguments) #Function,
    KT_VENDOR_API(KT_VENDOR_NAME)
#undef KT_VENDOR_NAME
};

}  // namespace kt

#endif  // KT_SCANNER_VENDORENTRYPOINTS_H
