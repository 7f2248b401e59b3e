// EnvPosix.cpp - the real platform services on POSIX systems: dlopen,
// CLOCK_MONOTONIC, udev's device events (UdevWatch.cpp) and the hold on the
// plug-in's own library; pauses, threads and memory come from PortableEnv.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <new>

#include "platform/PortableEnv.h"
#include "platform/posix/UdevWatch.h"

namespace kt {

namespace {

// An address inside the plug-in's own code, for dladdr.
const char kOwnAddress = 0;

class PosixEnv final : public PortableEnv {
 public:
  void* openLibrary(const char* name) override { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
  void* findSymbol(void* library, const char* name) override { return dlsym(library, name); }
  void closeLibrary(void* library) override { dlclose(library); }
  // A dlopen of the plug-in's own file, found by an address inside it.
  void* holdOwnModule() override {
    Dl_info info{};
    if (dladdr(&kOwnAddress, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }
  void releaseOwnModule(void* hold) override {
    if (hold != nullptr) dlclose(hold);
  }
  std::uint32_t tickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
  }
  std::uint64_t nowMicros() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  }
  DeviceWatch* watchDevices(std::uint16_t vendorId, DeviceEventSink* sink) override {
    return watchUdevDevices(vendorId, sink);
  }
};

}  // namespace

Env* defaultEnv() {
  // Built in static storage and never destroyed: plug-in threads may still
  // use it while the process exits, and making it cannot fail.
  alignas(PosixEnv) static unsigned char storage[sizeof(PosixEnv)];
  static Env* const posix = new (storage) PosixEnv;
  return posix;
}

}  // namespace kt
