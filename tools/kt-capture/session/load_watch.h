// load_watch.h - the time limit and SIGINT/SIGTERM while the SDK loads.
//
// The simulated SDK reads a replay's recording whole while it is loaded,
// on the main thread, before the main loop (with its deadline and its
// signal handling) runs; a long recording takes seconds. While a LoadWatch
// lives, a thread of its own ends the tool when the time left passes
// (status 1) or a signal comes (128 + its number), with one line saying
// so: nothing has been captured yet, and nothing is left to stop.
#ifndef KT_TOOLS_LOAD_WATCH_H
#define KT_TOOLS_LOAD_WATCH_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace ktcap {

class LoadWatch {
 public:
  // `secondsLeft`: the run's time limit from now; infinite for none. The
  // calling thread takes SIGINT and SIGTERM while the watch lives.
  explicit LoadWatch(double secondsLeft);
  ~LoadWatch();  // the load is over: the watch ends, and nothing happens
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

 private:
  void watch(double secondsLeft);

  std::mutex mu;
  std::condition_variable wake;       // guarded by mu
  bool over = false;                  // guarded by mu
  std::thread watcher;                // owned by the thread that made the watch
  std::unique_ptr<SignalsOpen> open;  // the calling thread's, while the watch lives
};

}  // namespace ktcap

#endif  // KT_TOOLS_LOAD_WATCH_H
