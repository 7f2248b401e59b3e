// FastEnv.h - the test seam with the plug-in's pauses shortened, for the
// fuzzers: a monitor cycle takes microseconds instead of seconds.
#ifndef KT_TESTING_FASTENV_H
#define KT_TESTING_FASTENV_H

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/TestEnv.h"

namespace kt {
namespace test {

// Pauses last microseconds instead of milliseconds: a monitor cycle takes
// a few milliseconds, a failed capture is retried at once. Every pause of
// the plug-in sits in a loop that tests its flag again, so ending a pause
// early never changes what the plug-in does.
class FastEnv : public TestEnv {
 public:
  void pauseFor(kt::Pause&, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    ++pauses;
    if (flag.load() == until) return;
    // The monitor's steps (the long pauses that wait for a flag to be set)
    // become 2 us, the other 100 ms pauses 10 us; the short pauses of a stop
    // become a yield.
    if (until && ms >= 100) {
      std::this_thread::sleep_for(std::chrono::microseconds(2));
    } else if (ms >= 10) {
      std::this_thread::sleep_for(std::chrono::microseconds(ms / 10));
    } else {
      std::this_thread::yield();
    }
  }
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_FASTENV_H
