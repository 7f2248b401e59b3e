// DeviceNotifyWatch.h - device events on Windows: the configuration
// manager's notifications for USB device interfaces, which need no window.
#ifndef KT_PLATFORM_DEVICENOTIFYWATCH_H
#define KT_PLATFORM_DEVICENOTIFYWATCH_H

#include <cstdint>

#include "platform/Env.h"

namespace kt {

// Registers for arrivals and removals of USB device interfaces and tells
// `sink` of each one of `vendorId`'s devices, on the system's notification
// thread. nullptr when cfgmgr32.dll offers no CM_Register_Notification
// (before Windows 8; Wine versions without it) or the registration fails.
DeviceWatch* watchNotifiedDevices(std::uint16_t vendorId, DeviceEventSink* sink);

}  // namespace kt

#endif  // KT_PLATFORM_DEVICENOTIFYWATCH_H
