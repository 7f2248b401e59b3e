// UsbDeviceNames.h - whether a device that the system announces is a USB
// device of a given vendor, from the names the system gives it: udev's
// properties on Linux, the device interface's symbolic link on Windows.
// Pure functions, so that every back-end's matching is tested everywhere.
#ifndef KT_PLATFORM_USBDEVICENAMES_H
#define KT_PLATFORM_USBDEVICENAMES_H

#include <cstdint>

namespace kt {

// udev's event for a whole USB device: `action` ("add", "remove", ...),
// its `PRODUCT` property (the kernel's "vvvv/pppp/bcd", hexadecimal without
// leading zeros) and its `ID_VENDOR_ID` property (udev's "vvvv", set by its
// rules). Any of them may be null. True for an arrival or a removal of a
// device whose vendor, by either property, is `vendorId`; other actions
// (bind, change, ...) change nothing that a scanner count shows.
bool isUdevVendorEvent(const char* action, const char* product, const char* vendorIdProperty,
                       std::uint16_t vendorId);

// A device interface's symbolic link on Windows, as UTF-16:
// "\\?\USB#VID_16D1&PID_0400#serial#{guid}". True when its VID_ field, in
// any case, names `vendorId`. Null is false.
bool isWindowsVendorInterface(const char16_t* symbolicLink, std::uint16_t vendorId);

}  // namespace kt

#endif  // KT_PLATFORM_USBDEVICENAMES_H
