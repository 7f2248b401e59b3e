#include "platform/Pause.h"

namespace kt {

void Pause::waitFor(std::chrono::microseconds time, const std::atomic<bool>& flag, bool until) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, time, [&] { return flag.load() == until; });
}

void Pause::wake() {
  // Taking the mutex orders this wake after a sleeper's flag test: the
  // sleeper is either still before its test (and sees the new value) or
  // already waiting (and gets the notification).
  { std::lock_guard<std::mutex> lock(mutex); }
  changed.notify_all();
}

}  // namespace kt
