// EnvPosix.cpp - the real platform services on POSIX systems: dlopen,
// CLOCK_MONOTONIC, condition-variable pauses, pthread_create, malloc.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <new>

#include "platform/Env.h"
#include "platform/Pause.h"

namespace kt {

namespace {

class PosixEnv final : public Env {
 public:
  void* openLibrary(const char* name) override { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
  void* findSymbol(void* library, const char* name) override { return dlsym(library, name); }
  void closeLibrary(void* library) override { dlclose(library); }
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
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    pause.waitFor(std::chrono::milliseconds(ms), flag, until);
  }
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    pause.waitFor(std::chrono::microseconds(micros), flag, until);
  }
  int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
    return pthread_create(handle, nullptr, entry, argument);
  }
  void* allocate(std::size_t bytes) override { return std::malloc(bytes); }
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
