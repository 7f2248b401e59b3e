// usb_devices.h - the USB devices of the scanner maker that are plugged in,
// as libudev enumerates them (the `usb` subsystem, whole devices only),
// whether this user can open each one's node read-write, and whether the
// project's udev rule is installed. For kt-capture --check.
#ifndef KT_TOOLS_USB_DEVICES_H
#define KT_TOOLS_USB_DEVICES_H

#include <string>
#include <vector>

#include "common/Status.h"

namespace ktcap {

// Suprema's USB vendor ID, and the product the plug-in serves.
constexpr unsigned kSupremaVendorId = 0x16d1;
constexpr unsigned kServedProductId = 0x0400;
// The file name of the udev rule this project installs.
constexpr const char* kUdevRuleFile = "70-ktcapture-suprema.rules";

struct UsbDevice {
  int bus = 0;
  int device = 0;
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string product;    // the device's product string, or ""
  std::string node;       // "/dev/bus/usb/BBB/DDD", or "" when udev gives none
  bool openable = false;  // open(node, O_RDWR) worked for this process
  std::string openError;  // strerror of the failed open
  std::string access;     // the node's owner, group and mode: "root:plugdev 0660"
};

// Every whole USB device of `vendorId`, in enumeration order, into
// *devices. On failure (no udev context) an error, and no devices.
Status listUsbDevices(unsigned vendorId, std::vector<UsbDevice>* devices);

// Whether this process can open `node` read-write: opens it and closes it
// again at once (opening a USB device node claims nothing). Fills the
// device's openable, openError and access.
void probeAccess(UsbDevice* device);

// Where udev reads rules from, highest priority first.
std::vector<std::string> udevRuleFolders();

// Whether udev's daemon runs: its control socket `controlPath`
// (/run/udev/control) is there.
bool udevRuns(const std::string& controlPath);

// The file udev would use for `fileName`: the first of `folders` that has
// it. "" when none has; a link to /dev/null (a rule masked by the admin)
// counts as none and is returned in *masked.
std::string findUdevRule(const std::vector<std::string>& folders, const std::string& fileName,
                         std::string* masked);

}  // namespace ktcap

#endif  // KT_TOOLS_USB_DEVICES_H
