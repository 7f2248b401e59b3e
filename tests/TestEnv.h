// TestEnv.h - a platform seam for tests: counts and fails loader calls,
// lookups, thread starts and allocations, and shortens pauses.
#ifndef KT_TESTS_TESTENV_H
#define KT_TESTS_TESTENV_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/Env.h"
#include "thread/Pause.h"

namespace kt {
namespace test {

class TestEnv : public EnvWrapper {
 public:
  TestEnv() : EnvWrapper(defaultEnv()) {}

  // Loader.
  std::atomic<int> opens{0}, closes{0}, lookups{0};
  std::atomic<bool> failOpen{false};
  void* openLibrary(const char* name) override {
    ++opens;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      openedNames_.insert(name);
    }
    if (failOpen) return nullptr;
    return EnvWrapper::openLibrary(name);
  }
  void* findSymbol(void* library, const char* name) override {
    ++lookups;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lookedUp_.insert(name);
      if (hidden_.count(name) != 0) return nullptr;
    }
    return EnvWrapper::findSymbol(library, name);
  }
  void closeLibrary(void* library) override {
    ++closes;
    EnvWrapper::closeLibrary(library);
  }
  // Makes the library seem to lack an entry point.
  void hide(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    hidden_.insert(name);
  }
  bool wasLookedUp(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lookedUp_.count(name) != 0;
  }
  bool wasOpened(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return openedNames_.count(name) != 0;
  }

  // Pauses: every pause of `ms` lasts ms / pauseDivisor (at least 1 ms).
  std::atomic<unsigned> pauseDivisor{1};
  std::atomic<long> pauses{0};
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    ++pauses;
    unsigned scaled = ms / pauseDivisor.load();
    EnvWrapper::pauseFor(pause, scaled == 0 ? 1 : scaled, flag, until);
  }

  // Thread starts: the start numbered failThreadStart (from 1) fails; 0 never.
  std::atomic<int> threadStarts{0};
  std::atomic<int> failThreadStart{0};
  std::atomic<int> threadsRunning{0};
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

 private:
  struct Start {
    TestEnv* env;
    void* (*entry)(void*);
    void* argument;
  };
  static void* trampoline(void* raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    void* result = start.entry(start.argument);
    --start.env->threadsRunning;
    return result;
  }

  std::mutex mutex_;
  std::set<std::string> hidden_, lookedUp_, openedNames_;
};

// Installs a TestEnv for the life of a scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) { setEnvForTesting(env); }
  ~ScopedEnv() { setEnvForTesting(nullptr); }
};

// Waits until `done` holds or the deadline passes; true when it holds.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `body` on another thread and waits for it with a deadline; a body
// that does not return in time fails the test (the process then aborts,
// since a hung thread cannot be joined).
inline bool finishesWithin(std::function<void()> body,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, body] {
    body();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->finished = true;
    shared->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  const bool ok = shared->done.wait_for(lock, deadline, [&] { return shared->finished; });
  lock.unlock();
  if (ok) {
    worker.join();
  } else {
    worker.detach();
    std::fprintf(stderr, "hang: an operation did not return within its deadline\n");
    std::abort();
  }
  return ok;
}

}  // namespace test
}  // namespace kt

#endif  // KT_TESTS_TESTENV_H
