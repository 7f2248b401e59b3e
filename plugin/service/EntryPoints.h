// EntryPoints.h - the exported entry points and the one held service.
#ifndef KT_PLUGIN_ENTRYPOINTS_H
#define KT_PLUGIN_ENTRYPOINTS_H

#include <cstdint>

#include "ktcapture/KtCaptureBase.h"

#define KT_EXPORT __attribute__((visibility("default")))

extern "C" {
// The plug-in list: {service, NULL}; the service is made on the first call.
KT_EXPORT KtCaptureBase** getCapPlugins();
// The same list for (-1, -1) and (0x16D1, 0x0400); {NULL, NULL} otherwise.
KT_EXPORT KtCaptureBase** getCapPluginsEx(std::int32_t vendorId, std::int32_t productId);
}

namespace kt {

// The USB pair of the scanner maker's device that this plug-in serves.
constexpr std::int32_t kVendorId = 0x16D1;
constexpr std::int32_t kProductId = 0x0400;

}  // namespace kt

#endif  // KT_PLUGIN_ENTRYPOINTS_H
