// Watchdog.h - aborts the process when a test runs past a generous limit:
// a hang (a deadlock, a capture that never stops) then fails the run with a
// message instead of stalling it.
#ifndef KT_TESTING_WATCHDOG_H
#define KT_TESTING_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kt {
namespace test {

class Watchdog {
 public:
  // `describe`, when given, describes the progress so far in the message.
  Watchdog(std::chrono::seconds limit, std::string name,
           std::function<std::string()> describe = nullptr)
      : what(std::move(name)), status(std::move(describe)) {
    thread = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex);
      if (done.wait_for(lock, limit, [this] { return disarmed; })) return;
      const std::string progress = status ? status() : std::string();
      std::fprintf(stderr, "%s: watchdog: not finished within %lld s (a hang); aborting. %s\n",
                   what.c_str(), static_cast<long long>(limit.count()), progress.c_str());
      std::fflush(stderr);
      std::abort();
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      disarmed = true;
    }
    done.notify_all();
    thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  // Constant after construction.
  std::string what;
  std::function<std::string()> status;
  std::mutex mutex;
  std::condition_variable done;
  bool disarmed = false;  // guarded by mutex
  std::thread thread;     // the watching thread; joined by the destructor
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_WATCHDOG_H
