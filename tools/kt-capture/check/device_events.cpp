#include "check/device_events.h"

#include <dlfcn.h>

#include "check/library_function.h"
#include "check/usb_devices.h"

namespace ktcap {

namespace {

struct udev;
struct udev_monitor;

}  // namespace

DeviceEventsProbe probeDeviceEvents(const std::string& controlPath) {
  DeviceEventsProbe probe;
  // The plug-in's own name for it: the library of the runtime package, not
  // the development link.
  void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    probe.why =
        std::string("libudev.so.1 cannot be loaded") + (error ? std::string(": ") + error : "");
    return probe;
  }
  auto newContext = symbolAs<udev* (*)()>(library, "udev_new");
  auto unrefContext = symbolAs<udev* (*)(udev*)>(library, "udev_unref");
  auto newMonitor =
      symbolAs<udev_monitor* (*)(udev*, const char*)>(library, "udev_monitor_new_from_netlink");
  auto enable = symbolAs<int (*)(udev_monitor*)>(library, "udev_monitor_enable_receiving");
  auto unrefMonitor = symbolAs<udev_monitor* (*)(udev_monitor*)>(library, "udev_monitor_unref");
  if (newContext == nullptr || unrefContext == nullptr || newMonitor == nullptr ||
      enable == nullptr || unrefMonitor == nullptr) {
    probe.why = "libudev.so.1 lacks its monitor calls";
  } else if (udev* context = newContext(); context == nullptr) {
    probe.why = "libudev could not be started";
  } else {
    udev_monitor* monitor = newMonitor(context, "udev");
    if (monitor == nullptr || enable(monitor) < 0) {
      probe.why = "udev's event socket cannot be opened here";
    } else if (!udevRuns(controlPath)) {
      probe.why = "udev does not run here (no " + controlPath + ")";
    } else {
      probe.heard = true;
    }
    if (monitor != nullptr) unrefMonitor(monitor);
    unrefContext(context);
  }
  dlclose(library);
  return probe;
}

}  // namespace ktcap
