#include "platform/Pause.h"

#include <chrono>

namespace kt {

void Pause::waitFor(unsigned ms, const std::atomic<bool>& flag, bool until) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag.load() == until; });
}

void Pause::wake() {
  // Taking the mutex orders this wake after a sleeper's flag test: the
  // sleeper is either still before its test (and sees the new value) or
  // already waiting (and gets the notification).
  { std::lock_guard<std::mutex> lock(mutex); }
  changed.notify_all();
}

}  // namespace kt
