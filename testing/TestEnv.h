// TestEnv.h - a platform seam for tests: counts and fails loader calls,
// lookups, thread starts and allocations, shortens pauses, and stands in
// for the system's device events, which a test sends itself.
#ifndef KT_TESTING_TESTENV_H
#define KT_TESTING_TESTENV_H

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/Env.h"
#include "platform/Pause.h"
#include "testing/Deadline.h"

namespace kt {
namespace test {

class TestEnv : public EnvWrapper {
 public:
  TestEnv() : EnvWrapper(defaultEnv()) {}

  // Loader.
  std::atomic<int> opens{0}, closes{0}, lookups{0};
  std::atomic<bool> failOpen{false};
  void* openLibrary(const char* name) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      openedNames.insert(name);
    }
    if (failOpen) return nullptr;
    void* library = EnvWrapper::openLibrary(name);
    if (library != nullptr) ++opens;  // counts the libraries that need a close
    return library;
  }
  void* findSymbol(void* library, const char* name) override {
    ++lookups;
    {
      std::lock_guard<std::mutex> lock(mutex);
      lookedUp.insert(name);
      if (hidden.count(name) != 0) return nullptr;
    }
    return EnvWrapper::findSymbol(library, name);
  }
  void closeLibrary(void* library) override {
    ++closes;
    EnvWrapper::closeLibrary(library);
  }
  // Makes the library seem to lack an entry point.
  void hide(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    hidden.insert(name);
  }
  bool wasLookedUp(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return lookedUp.count(name) != 0;
  }
  bool wasOpened(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return openedNames.count(name) != 0;
  }

  // Pauses: every pause of `ms` lasts ms / pauseDivisor (at least 1 ms).
  std::atomic<unsigned> pauseDivisor{1};
  std::atomic<long> pauses{0};
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    ++pauses;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++pausesByLength[ms];
    }
    unsigned scaled = ms / pauseDivisor.load();
    EnvWrapper::pauseFor(pause, scaled == 0 ? 1 : scaled, flag, until);
  }

  // Pauses begun that asked for `ms` milliseconds (before the divisor).
  long pausesOf(unsigned ms) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = pausesByLength.find(ms);
    return it == pausesByLength.end() ? 0 : it->second;
  }

  // Short pauses (pacing a poll): counted, not shortened.
  std::atomic<long> shortPauses{0};
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    ++shortPauses;
    EnvWrapper::pauseForMicros(pause, micros, flag, until);
  }

  // Thread starts: the start numbered failThreadStart (from 1) fails; 0 never.
  // onThreadEnd, when set, is called on each thread as its body returns,
  // before a join of the thread can return (unlike a thread_local's
  // destructor under MinGW's emulated thread-local storage, which runs
  // after the join).
  std::atomic<int> threadStarts{0};
  std::atomic<int> failThreadStart{0};
  std::atomic<int> threadsRunning{0};
  std::atomic<void (*)()> onThreadEnd{nullptr};
  int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
    const int number = ++threadStarts;
    if (failThreadStart != 0 && number == failThreadStart) return EAGAIN;
    auto* start = new Start{this, entry, argument};
    ++threadsRunning;
    const int result = EnvWrapper::startThread(handle, &TestEnv::trampoline, start);
    if (result != 0) {
      --threadsRunning;
      delete start;
    }
    return result;
  }

  // Allocations: the allocation numbered failAllocation (from 1) fails, and
  // so does every one after it while failAllAfter is set.
  std::atomic<long> allocations{0};
  std::atomic<long> failAllocation{0};
  std::atomic<bool> failAllAfter{false};
  std::atomic<long> failedAllocations{0};
  void* allocate(std::size_t bytes) override {
    const long number = ++allocations;
    const long target = failAllocation.load();
    if (target != 0 && (number == target || (failAllAfter && number > target))) {
      ++failedAllocations;
      return nullptr;
    }
    return EnvWrapper::allocate(bytes);
  }

  // Device events: the system's are never heard; a test sends its own
  // through sendDeviceEvent, as the system's listener would, on the
  // calling thread. failWatch makes the watch unavailable (nullptr), as on
  // a system without device events.
  std::atomic<bool> failWatch{false};
  std::atomic<int> watchesStarted{0};
  std::atomic<int> watchesLive{0};
  std::atomic<int> watchedVendor{-1};
  DeviceWatch* watchDevices(std::uint16_t vendorId, DeviceEventSink* sink) override {
    if (failWatch) return nullptr;
    ++watchesStarted;
    watchedVendor = vendorId;
    return new FakeWatch(this, sink);
  }
  // The loader lock (Windows, inside a DllMain): held by the thread named
  // here, which a test sets to stand for a host DLL's DllMain under
  // FreeLibrary; no thread holds it by default.
  std::atomic<std::thread::id> loaderLockHolder{};
  bool underLoaderLock() override { return loaderLockHolder.load() == std::this_thread::get_id(); }

  // Tells the live watch's sink of one event; false when no watch lives.
  bool sendDeviceEvent() {
    std::lock_guard<std::mutex> lock(watchMutex);
    if (liveSink == nullptr) return false;
    liveSink->deviceEvent();
    return true;
  }

 private:
  // Ends like the real ones: once its destructor returns, no sink call runs.
  class FakeWatch final : public DeviceWatch {
   public:
    FakeWatch(TestEnv* env, DeviceEventSink* sink) : env(env) {
      std::lock_guard<std::mutex> lock(env->watchMutex);
      env->liveSink = sink;
      ++env->watchesLive;
    }
    ~FakeWatch() override {
      std::lock_guard<std::mutex> lock(env->watchMutex);
      env->liveSink = nullptr;
      --env->watchesLive;
    }

   private:
    TestEnv* const env;
  };

  struct Start {
    TestEnv* env;
    void* (*entry)(void*);
    void* argument;
  };
  static void* trampoline(void* raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    void* result = start.entry(start.argument);
    if (void (*ended)() = start.env->onThreadEnd.load()) ended();
    --start.env->threadsRunning;
    return result;
  }

  // Held while a sink is called, so that a watch ends only between calls.
  std::mutex watchMutex;
  DeviceEventSink* liveSink = nullptr;  // guarded by watchMutex

  std::mutex mutex;
  // Guarded by mutex.
  std::set<std::string> hidden, lookedUp, openedNames;
  std::map<unsigned, long> pausesByLength;
};

// Installs an Env for the life of a scope, then restores the one before.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* replacement) : previous(env()) { setEnvForTesting(replacement); }
  ~ScopedEnv() { setEnvForTesting(previous == defaultEnv() ? nullptr : previous); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous;
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_TESTENV_H
