#include "check/usb_devices.h"

#include <fcntl.h>
#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/paths.h"

namespace ktcap {

namespace {

// A hexadecimal sysfs attribute ("16d1"), or -1.
long hexAttribute(udev_device* device, const char* name) {
  const char* text = udev_device_get_sysattr_value(device, name);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 16);
  return end != nullptr && (*end == '\0' || *end == '\n') ? value : -1;
}

int decimalAttribute(udev_device* device, const char* name) {
  const char* text = udev_device_get_sysattr_value(device, name);
  return text != nullptr ? std::atoi(text) : 0;
}

std::string ownerText(const struct stat& info) {
  const passwd* user = getpwuid(info.st_uid);
  const group* owners = getgrgid(info.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return (user != nullptr ? std::string(user->pw_name) : std::to_string(info.st_uid)) + ":" +
         (owners != nullptr ? std::string(owners->gr_name) : std::to_string(info.st_gid)) + " " +
         mode;
}

}  // namespace

Status listUsbDevices(unsigned vendorId, std::vector<UsbDevice>* devices) {
  devices->clear();
  udev* context = udev_new();
  if (context == nullptr) return Status::error("libudev could not be started");
  Status status;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  char vendorText[8];
  std::snprintf(vendorText, sizeof vendorText, "%04x", vendorId);
  if (enumerate == nullptr || udev_enumerate_add_match_subsystem(enumerate, "usb") < 0 ||
      udev_enumerate_add_match_sysattr(enumerate, "idVendor", vendorText) < 0 ||
      udev_enumerate_scan_devices(enumerate) < 0) {
    status = Status::error("libudev could not enumerate the usb subsystem");
  } else {
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (device == nullptr) continue;
      // Interfaces of a device are in the subsystem too; take the device.
      const char* type = udev_device_get_devtype(device);
      if (type != nullptr && std::strcmp(type, "usb_device") == 0 &&
          hexAttribute(device, "idVendor") == static_cast<long>(vendorId)) {
        UsbDevice found;
        found.bus = decimalAttribute(device, "busnum");
        found.device = decimalAttribute(device, "devnum");
        found.vendorId = vendorId;
        const long product = hexAttribute(device, "idProduct");
        found.productId = product >= 0 ? static_cast<unsigned>(product) : 0;
        const char* name = udev_device_get_sysattr_value(device, "product");
        if (name != nullptr) found.product = name;
        const char* node = udev_device_get_devnode(device);
        if (node != nullptr) found.node = node;
        probeAccess(&found);
        devices->push_back(found);
      }
      udev_device_unref(device);
    }
  }
  if (enumerate != nullptr) udev_enumerate_unref(enumerate);
  udev_unref(context);
  return status;
}

void probeAccess(UsbDevice* device) {
  device->openable = false;
  device->openError.clear();
  device->access.clear();
  if (device->node.empty()) {
    device->openError = "udev gives no device node";
    return;
  }
  struct stat info;
  if (stat(device->node.c_str(), &info) == 0) device->access = ownerText(info);
  const int fd = open(device->node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    device->openError = std::strerror(errno);
    return;
  }
  close(fd);
  device->openable = true;
}

std::vector<std::string> udevRuleFolders() {
  return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

bool udevRuns(const std::string& controlPath) {
  struct stat info;
  return lstat(controlPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string findUdevRule(const std::vector<std::string>& folders, const std::string& fileName,
                         std::string* masked) {
  masked->clear();
  for (const std::string& folder : folders) {
    const std::string path = joinPath(folder, fileName);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    char target[16];
    const ssize_t n = S_ISLNK(info.st_mode) ? readlink(path.c_str(), target, sizeof target) : -1;
    // udev reads the first file of a name; a link to /dev/null hides the rest.
    if (n == 9 && std::memcmp(target, "/dev/null", 9) == 0) {
      *masked = path;
      return std::string();
    }
    return path;
  }
  return std::string();
}

}  // namespace ktcap
