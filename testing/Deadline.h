// Deadline.h - waits with deadlines, so that a hang fails a test instead of
// stalling the suite.
#ifndef KT_TESTING_DEADLINE_H
#define KT_TESTING_DEADLINE_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kt {
namespace test {

// Waits until `done` holds or the deadline passes, asking every `step`;
// true when it holds.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10),
                      std::chrono::microseconds step = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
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

#endif  // KT_TESTING_DEADLINE_H
