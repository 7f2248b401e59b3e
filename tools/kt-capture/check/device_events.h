// device_events.h - whether the plug-in hears the system's device events
// here, found the way the plug-in finds it: libudev.so.1 opened at run time,
// a monitor of udev's events made and enabled, and udev running. Without
// them the plug-in finds a scanner by its 5 s poll alone. For kt-capture
// --check.
#ifndef KT_TOOLS_DEVICE_EVENTS_H
#define KT_TOOLS_DEVICE_EVENTS_H

#include <string>

namespace ktcap {

struct DeviceEventsProbe {
  bool heard = false;
  std::string why;  // when not heard: what is missing
};

// `controlPath`: udev's control socket (/run/udev/control), there while
// udev runs.
DeviceEventsProbe probeDeviceEvents(const std::string& controlPath);

}  // namespace ktcap

#endif  // KT_TOOLS_DEVICE_EVENTS_H
