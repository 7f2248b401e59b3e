// UdevWatch.h - device events on Linux: udev's monitor, through libudev
// loaded at run time.
#ifndef KT_PLATFORM_UDEVWATCH_H
#define KT_PLATFORM_UDEVWATCH_H

#include <cstdint>

#include "platform/Env.h"

namespace kt {

// Listens to udev's events for whole USB devices and tells `sink` of each
// arrival or removal of one of `vendorId`'s devices, on a listening thread
// of its own. nullptr when libudev cannot be loaded or its monitor made, or
// no thread or memory can be had.
DeviceWatch* watchUdevDevices(std::uint16_t vendorId, DeviceEventSink* sink);

}  // namespace kt

#endif  // KT_PLATFORM_UDEVWATCH_H
