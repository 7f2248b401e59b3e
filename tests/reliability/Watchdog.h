// Watchdog.h - aborts the process when a test runs past a generous limit:
// a hang (a deadlock, a capture that never stops) then fails the run with a
// message instead of stalling it.
#ifndef KT_TESTS_RELIABILITY_WATCHDOG_H
#define KT_TESTS_RELIABILITY_WATCHDOG_H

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
  // `status`, when given, describes the progress so far in the message.
  Watchdog(std::chrono::seconds limit, std::string what,
           std::function<std::string()> status = nullptr)
      : what_(std::move(what)), status_(std::move(status)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_.wait_for(lock, limit, [this] { return disarmed_; })) return;
      const std::string progress = status_ ? status_() : std::string();
      std::fprintf(stderr, "%s: watchdog: not finished within %lld s (a hang); aborting. %s\n",
                   what_.c_str(), static_cast<long long>(limit.count()), progress.c_str());
      std::fflush(stderr);
      std::abort();
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::function<std::string()> status_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread thread_;
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTS_RELIABILITY_WATCHDOG_H
