// EnvPosix.cpp - the real platform services on POSIX systems: dlopen,
// CLOCK_MONOTONIC, udev's device events (UdevWatch.cpp), the hold on the
// plug-in's own library and detached threads; pauses, joinable threads and
// memory come from PortableEnv.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <new>

#include "platform/PortableEnv.h"
#include "platform/posix/UdevWatch.h"

namespace kt {

namespace {

// An address inside the plug-in's own code, for dladdr.
const char kOwnAddress = 0;

struct Detached {
  void (*body)(void*);
  void* context;
};

void* detachedEntry(void* argument) {
  const Detached run = *static_cast<Detached*>(argument);
  std::free(argument);
  run.body(run.context);
  return nullptr;
}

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
  // A detached POSIX thread that holds the plug-in's library for the rest
  // of the process: a thread cannot drop the library's last reference and
  // then return into code that dlclose may have unmapped, and nothing else
  // outlives it to drop the reference for it.
  bool runDetached(void (*body)(void*), void* context) override {
    Detached* run = static_cast<Detached*>(std::malloc(sizeof(Detached)));
    if (run == nullptr) return false;
    run->body = body;
    run->context = context;
    void* const hold = holdOwnModule();
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
      pthread_t thread;
      started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                pthread_create(&thread, &attributes, &detachedEntry, run) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (started) return true;
    // The caller runs the plug-in's code, so this is not the last reference.
    releaseOwnModule(hold);
    std::free(run);
    return false;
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
