// Pause.h - a timed sleep that the thread which changes a flag can cut short.
//
// The sleeper waits up to a given time unless a flag holds a given value;
// the waker first changes the flag, then calls wake(). With nobody waking,
// the sleep lasts exactly its full time (spurious wake-ups are absorbed).
#ifndef KT_PLATFORM_PAUSE_H
#define KT_PLATFORM_PAUSE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kt {

class Pause {
 public:
  Pause() = default;
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  // Sleeps up to `time`; returns early once `flag` holds `until`.
  void waitFor(std::chrono::microseconds time, const std::atomic<bool>& flag, bool until);
  // Wakes every sleeper so it re-reads its flag. Call after changing it.
  void wake();

 private:
  // Guards nothing but the hand-over between a flag change and the wait,
  // so that a wake() between the sleeper's flag test and its wait is not lost.
  std::mutex mutex;
  std::condition_variable changed;
};

}  // namespace kt

#endif  // KT_PLATFORM_PAUSE_H
