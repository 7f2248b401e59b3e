// Env.h - every platform service the plug-in uses, behind one small seam.
//
// The plug-in calls the run-time loader, the clocks, its pauses, thread
// start and join, heap memory, the system's device events and its guard around
// foreign code only through the current Env. The shipped plug-in uses the
// real one of its system, one file each beside the other:
// posix/EnvPosix.cpp (dlopen, CLOCK_MONOTONIC, condition-variable waits,
// pthread_create, malloc) and windows/EnvWindows.cpp (LoadLibraryExW with
// the safe search order, GetTickCount, QueryPerformanceCounter, the same
// waits, winpthreads' pthread_create, malloc, and
// windows/ForeignExceptions.cpp, which stops Microsoft C++ exceptions).
// Tests install their own Env to count, fail or speed these services; a
// test Env usually derives from EnvWrapper and overrides just the call it
// needs.
//
// Every method may be called from any thread at once.
#ifndef KT_PLATFORM_ENV_H
#define KT_PLATFORM_ENV_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace kt {

class Pause;

// Told by a DeviceWatch that a USB device of the watched vendor was plugged
// in or pulled out. Called on a thread of the watch's own (never one of the
// plug-in's Threads), so it must return quickly and take no lock that its
// owner holds while it destroys the watch.
class DeviceEventSink {
 public:
  virtual void deviceEvent() = 0;

 protected:
  ~DeviceEventSink() = default;
};

// The system's device events for one USB vendor, heard while it lives.
// Deleting it ends the listening at once: when the destructor returns, no
// call of the sink runs and none comes.
class DeviceWatch {
 public:
  virtual ~DeviceWatch();
};

class Env {
 public:
  virtual ~Env();

  // Opens a shared library by name, passed to the platform loader unchanged
  // (on Windows converted from UTF-8; a bare name is searched for in the
  // safe folders only, never the current folder). Returns the library
  // handle, or nullptr when it cannot be opened.
  virtual void* openLibrary(const char* name) = 0;
  // Looks a symbol up by its exact name; nullptr when the library lacks it.
  virtual void* findSymbol(void* library, const char* name) = 0;
  // Closes a library that openLibrary returned.
  virtual void closeLibrary(void* library) = 0;

  // A 32-bit millisecond tick counter; wraps around.
  virtual std::uint32_t tickCount() = 0;
  // A monotonic clock in microseconds, for pacing a loop.
  virtual std::uint64_t nowMicros() = 0;

  // Sleeps up to `ms` milliseconds on `pause`, ending early once `flag`
  // holds `until` (the waker changes the flag, then calls pause.wake()).
  // Returns when the time is up or the flag holds `until`.
  virtual void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) = 0;
  // The same, for pauses shorter than a few milliseconds (pacing a poll).
  virtual void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                              bool until) = 0;

  // Starts a joinable thread with default attributes, as pthread_create
  // does; returns pthread_create's result (0 on success).
  virtual int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) = 0;
  // Waits for a thread that startThread started to end and collects the
  // value its entry returned, as pthread_join does; returns pthread_join's
  // result. Called once per started thread, never on the thread itself.
  virtual int joinThread(pthread_t handle, void** result) = 0;

  // Heap memory for the plug-in's objects and buffers. Returns nullptr when
  // no memory can be had. What it returns is released with std::free, so an
  // override must hand out std::malloc memory or fail.
  virtual void* allocate(std::size_t bytes) = 0;

  // Runs body(context) and returns true when it returned. Where foreign
  // code may throw exceptions of another C++ runtime, which this runtime's
  // catch (...) does not see (on Windows, Microsoft's, code 0xE06D7363),
  // such an exception leaving body is stopped here: its frames are unwound
  // and the answer is false. Hardware faults and every other exception pass
  // on untouched. This runtime's own exceptions are not stopped here.
  virtual bool runGuarded(void (*body)(void*), void* context) = 0;

  // Takes a reference on the shared library that holds the plug-in's code,
  // so that it stays loaded however often the host unloads it, until
  // releaseOwnModule. nullptr when none is taken (the code is linked into
  // a program). A reference is released only by a caller that holds
  // another, never as the library's last.
  virtual void* holdOwnModule() = 0;
  virtual void releaseOwnModule(void* hold) = 0;

  // True while the process is ending (on Windows, ExitProcess has begun:
  // every other thread is already gone, and DLLs are being detached).
  // Nothing may then wait for a thread, or take a lock or memory that a
  // thread that is gone may have held.
  virtual bool processExiting() = 0;
  // True when the calling thread holds the system loader's lock (on
  // Windows, inside a DllMain): a thread that ends needs that lock, so
  // nothing may wait for a thread to end.
  virtual bool underLoaderLock() = 0;
  // Runs body(context) on a new thread of its own, which holds the
  // plug-in's library while it runs. On Windows it lets go of it as it ends
  // (FreeLibraryAndExitThread: the library may unload then); on POSIX,
  // where a thread cannot drop its own code's last reference and return,
  // the reference stays for the rest of the process. False when no such
  // thread can be started.
  virtual bool runDetached(void (*body)(void*), void* context) = 0;

  // Starts listening for USB devices of `vendorId` being plugged in or
  // pulled out, as the system announces them once it has set them up (on
  // Linux, udev's events after its rules, through libudev loaded at run
  // time; on Windows, device-interface notifications). Each event calls
  // sink->deviceEvent(). Returns nullptr when this system's device events
  // cannot be heard (no libudev, no notification service, no memory); the
  // caller then finds devices by polling alone. The caller deletes what it
  // returns, from a thread other than the sink's.
  virtual DeviceWatch* watchDevices(std::uint16_t vendorId, DeviceEventSink* sink) = 0;
};

// Forwards every call to another Env; tests derive from it.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target(target) {}
  void* openLibrary(const char* name) override { return target->openLibrary(name); }
  void* findSymbol(void* library, const char* name) override {
    return target->findSymbol(library, name);
  }
  void closeLibrary(void* library) override { target->closeLibrary(library); }
  std::uint32_t tickCount() override { return target->tickCount(); }
  std::uint64_t nowMicros() override { return target->nowMicros(); }
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    target->pauseFor(pause, ms, flag, until);
  }
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    target->pauseForMicros(pause, micros, flag, until);
  }
  int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
    return target->startThread(handle, entry, argument);
  }
  int joinThread(pthread_t handle, void** result) override {
    return target->joinThread(handle, result);
  }
  void* allocate(std::size_t bytes) override { return target->allocate(bytes); }
  bool runGuarded(void (*body)(void*), void* context) override {
    return target->runGuarded(body, context);
  }
  void* holdOwnModule() override { return target->holdOwnModule(); }
  void releaseOwnModule(void* hold) override { target->releaseOwnModule(hold); }
  bool processExiting() override { return target->processExiting(); }
  bool underLoaderLock() override { return target->underLoaderLock(); }
  bool runDetached(void (*body)(void*), void* context) override {
    return target->runDetached(body, context);
  }
  DeviceWatch* watchDevices(std::uint16_t vendorId, DeviceEventSink* sink) override {
    return target->watchDevices(vendorId, sink);
  }

 private:
  Env* target;
};

// The real platform services. Lives for the whole process.
Env* defaultEnv();

// The Env in force; defaultEnv() unless a test replaced it.
Env* env();

// Replaces the Env in force (nullptr restores the default). For tests only:
// call it while no plug-in thread runs.
void setEnvForTesting(Env* replacement);

// Runs f() where foreign code is called (a vendor entry point, a host
// callback): true when it returned, false when an exception left it, of
// this runtime (caught here) or a foreign one (stopped by Env::runGuarded).
// f itself should hold nothing that needs a destructor: a foreign
// exception unwinds its frame without running this runtime's cleanups.
template <typename F>
bool callGuarded(F& f) noexcept {
  try {
    return env()->runGuarded([](void* self) { (*static_cast<F*>(self))(); }, &f);
  } catch (...) {
    return false;
  }
}

// Raw memory through the seam: nullptr when none can be had.
void* allocateBytes(std::size_t bytes);
void releaseBytes(void* bytes);

}  // namespace kt

// Inside a class body: its objects come from env()->allocate. Only
// `new (std::nothrow) T(...)` is offered, so every allocation is checked;
// it yields nullptr when memory cannot be had.
#define KT_HEAP_OBJECT                                                               \
 public:                                                                             \
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {     \
    return ::kt::allocateBytes(bytes);                                               \
  }                                                                                  \
  static void operator delete(void* object) noexcept { ::kt::releaseBytes(object); } \
  static void operator delete(void* object, const std::nothrow_t&) noexcept {        \
    ::kt::releaseBytes(object);                                                      \
  }                                                                                  \
  static void* operator new(std::size_t bytes) = delete;

#endif  // KT_PLATFORM_ENV_H
