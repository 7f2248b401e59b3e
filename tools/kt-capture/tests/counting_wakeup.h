// counting_wakeup.h - a Wakeup that counts its wakes, for the tests of what
// wakes kt-capture's main thread (the event queue, the image writer); and a
// ToolEnv that hands it out.
#ifndef KT_TOOLS_TESTS_COUNTING_WAKEUP_H
#define KT_TOOLS_TESTS_COUNTING_WAKEUP_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/tool_env.h"

namespace kttest {

class CountingWakeup : public ktcap::Wakeup {
 public:
  void wake() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakes;
    changed.notify_all();
  }
  bool wait(double, bool) override { return false; }
  // Whether `count` wakes have come (counted from the last take), within 10 s.
  bool waitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return wakes >= count; });
  }
  // The wakes so far, counted from zero again.
  int take() {
    std::lock_guard<std::mutex> lock(mutex);
    const int taken = wakes;
    wakes = 0;
    return taken;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int wakes = 0;  // guarded by mutex
};

// While it lives, the ToolEnv's makeWakeup hands out CountingWakeups; the
// last one made is `last`.
class CountingWakeupEnv : public ktcap::ToolEnvWrapper {
 public:
  CountingWakeupEnv() : ToolEnvWrapper(ktcap::defaultToolEnv()) {
    ktcap::setToolEnvForTesting(this);
  }
  ~CountingWakeupEnv() override { ktcap::setToolEnvForTesting(nullptr); }
  std::unique_ptr<ktcap::Wakeup> makeWakeup(std::string*) override {
    auto made = std::make_unique<CountingWakeup>();
    last = made.get();
    return made;
  }
  CountingWakeup* last = nullptr;
};

}  // namespace kttest

#endif  // KT_TOOLS_TESTS_COUNTING_WAKEUP_H
