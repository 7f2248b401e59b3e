// UdevWatch.cpp - udev's device events for one USB vendor.
//
// libudev is opened at run time (libudev.so.1), never linked: a host on a
// system without it loads the plug-in all the same and finds scanners by
// the monitor's poll alone. The library is opened once per process and
// kept, as any library that a process has begun to use.
//
// The events are those udev sends once its rules have run ("udev", not the
// kernel's own), so a scanner's node has its permissions when the SDK
// opens it. The kernel filters them down to whole USB devices; the vendor
// is matched here. One listening thread per watch waits in poll() on the
// monitor's socket and on a pipe by which the destructor ends it.
#include "platform/posix/UdevWatch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/UsbDeviceNames.h"

namespace kt {

namespace {

struct udev;
struct udev_monitor;
struct udev_device;

// The libudev calls used, looked up once.
struct Udev {
  udev* (*newContext)();
  udev* (*unrefContext)(udev*);
  udev_monitor* (*newMonitor)(udev*, const char*);
  int (*matchSubsystem)(udev_monitor*, const char*, const char*);
  int (*enableReceiving)(udev_monitor*);
  int (*monitorFd)(udev_monitor*);
  udev_device* (*receiveDevice)(udev_monitor*);
  udev_monitor* (*unrefMonitor)(udev_monitor*);
  const char* (*action)(udev_device*);
  const char* (*property)(udev_device*, const char*);
  udev_device* (*unrefDevice)(udev_device*);
};

template <typename Fn>
bool find(void* library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(library, name));
  return *fn != nullptr;
}

Udev* loadUdev() {
  void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static Udev calls;
  const bool complete =
      find(library, "udev_new", &calls.newContext) &&
      find(library, "udev_unref", &calls.unrefContext) &&
      find(library, "udev_monitor_new_from_netlink", &calls.newMonitor) &&
      find(library, "udev_monitor_filter_add_match_subsystem_devtype", &calls.matchSubsystem) &&
      find(library, "udev_monitor_enable_receiving", &calls.enableReceiving) &&
      find(library, "udev_monitor_get_fd", &calls.monitorFd) &&
      find(library, "udev_monitor_receive_device", &calls.receiveDevice) &&
      find(library, "udev_monitor_unref", &calls.unrefMonitor) &&
      find(library, "udev_device_get_action", &calls.action) &&
      find(library, "udev_device_get_property_value", &calls.property) &&
      find(library, "udev_device_unref", &calls.unrefDevice);
  if (!complete) {
    dlclose(library);
    return nullptr;
  }
  return &calls;
}

// libudev's calls, or nullptr when this system has no usable libudev. The
// first caller loads it; thread-safe.
const Udev* udevCalls() {
  static Udev* const calls = loadUdev();
  return calls;
}

// The most device messages read in a row before the thread looks at its
// stop pipe again.
constexpr int kMessagesPerWake = 64;
// Socket errors in a row after which the listening ends.
constexpr int kErrorsInARow = 16;

class UdevWatch final : public DeviceWatch {
  KT_HEAP_OBJECT

 public:
  UdevWatch(const Udev* calls, std::uint16_t vendorId, DeviceEventSink* sink)
      : calls(calls), vendorId(vendorId), sink(sink) {}

  // Makes the monitor and starts the thread; false leaves nothing running.
  bool start() {
    context = calls->newContext();
    if (context == nullptr) return false;
    monitor = calls->newMonitor(context, "udev");
    if (monitor == nullptr) return false;
    if (calls->matchSubsystem(monitor, "usb", "usb_device") < 0) return false;
    if (calls->enableReceiving(monitor) < 0) return false;
    monitorFd = calls->monitorFd(monitor);
    if (monitorFd < 0) return false;
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      stopPipe[0] = stopPipe[1] = -1;
      return false;
    }
    threadStarted = pthread_create(&thread, nullptr, &UdevWatch::listen, this) == 0;
    return threadStarted;
  }

  ~UdevWatch() override {
    if (threadStarted) {
      const char stop = 1;
      while (write(stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
      }
      pthread_join(thread, nullptr);
    }
    if (stopPipe[0] >= 0) close(stopPipe[0]);
    if (stopPipe[1] >= 0) close(stopPipe[1]);
    if (monitor != nullptr) calls->unrefMonitor(monitor);
    if (context != nullptr) calls->unrefContext(context);
  }

  UdevWatch(const UdevWatch&) = delete;
  UdevWatch& operator=(const UdevWatch&) = delete;

 private:
  static void* listen(void* self) {
    static_cast<UdevWatch*>(self)->listen();
    return nullptr;
  }

  // On the listening thread until the stop pipe is written or the
  // monitor's socket is closed or keeps failing.
  void listen() {
    for (;;) {
      pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {monitorFd, POLLIN, 0}};
      const int ready = poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & (POLLHUP | POLLNVAL)) != 0) return;
      if ((fds[1].revents & POLLERR) != 0) {
        // The socket's buffer overflowed under a storm (ENOBUFS): events
        // were lost, perhaps the vendor's, so the monitor looks again. The
        // read clears the error; one that stays ends the listening (the
        // poll goes on finding scanners).
        if (++errorsInARow > kErrorsInARow) return;
        readMessages();
        sink->deviceEvent();
        continue;
      }
      errorsInARow = 0;
      if ((fds[1].revents & POLLIN) != 0) readMessages();
    }
  }

  // Reads what the socket holds (a message of another device or action, or
  // one the filter dropped, gives no event) and tells the sink once if any
  // of it was an arrival or removal of the vendor's devices.
  void readMessages() {
    bool heard = false;
    for (int message = 0; message < kMessagesPerWake; ++message) {
      udev_device* device = calls->receiveDevice(monitor);
      if (device == nullptr) break;
      heard = heard || isUdevVendorEvent(calls->action(device), calls->property(device, "PRODUCT"),
                                         calls->property(device, "ID_VENDOR_ID"), vendorId);
      calls->unrefDevice(device);
    }
    if (heard) sink->deviceEvent();
  }

  const Udev* const calls;
  const std::uint16_t vendorId;
  DeviceEventSink* const sink;
  // Made by start (the creating thread), used by the listening thread while
  // it runs, released by the destructor after the join.
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int monitorFd = -1;
  int stopPipe[2] = {-1, -1};
  pthread_t thread{};
  bool threadStarted = false;
  int errorsInARow = 0;  // listening thread only
};

}  // namespace

DeviceWatch* watchUdevDevices(std::uint16_t vendorId, DeviceEventSink* sink) {
  const Udev* calls = udevCalls();
  if (calls == nullptr) return nullptr;
  UdevWatch* watch = new (std::nothrow) UdevWatch(calls, vendorId, sink);
  if (watch == nullptr) return nullptr;
  if (!watch->start()) {
    delete watch;
    return nullptr;
  }
  return watch;
}

}  // namespace kt
