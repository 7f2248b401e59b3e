// PortableEnv.h - the platform services that are the same on every system
// the plug-in runs on: pauses on a Pause (a condition variable), thread
// start and join through POSIX threads (winpthreads on Windows), heap memory from
// malloc and an unguarded runGuarded. Each OS back-end derives from it and
// adds the run-time loader and the clocks.
#ifndef KT_PLATFORM_PORTABLEENV_H
#define KT_PLATFORM_PORTABLEENV_H

#include <chrono>
#include <cstdlib>

#include "platform/Env.h"
#include "platform/Pause.h"

namespace kt {

class PortableEnv : public Env {
 public:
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
  int joinThread(pthread_t handle, void** result) override { return pthread_join(handle, result); }
  void* allocate(std::size_t bytes) override { return std::malloc(bytes); }
  // Where no foreign runtime's exceptions can reach the plug-in, a plain call.
  bool runGuarded(void (*body)(void*), void* context) override {
    body(context);
    return true;
  }
  // Where the system has no loader lock and no process end that kills
  // threads first (POSIX), neither holds.
  bool processExiting() override { return false; }
  bool underLoaderLock() override { return false; }
};

}  // namespace kt

#endif  // KT_PLATFORM_PORTABLEENV_H
