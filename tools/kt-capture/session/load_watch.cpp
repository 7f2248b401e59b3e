// load_watch.cpp - see load_watch.h.
#include "session/load_watch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"
#include "session/exit_status.h"

namespace ktcap {
namespace {

// How often the watch looks for a signal that came.
constexpr std::chrono::milliseconds kLook{20};

}  // namespace

LoadWatch::LoadWatch(double secondsLeft) {
  // The watch starts with the signals blocked, as every thread; then this
  // thread, which is in the loader meanwhile, opens them. Their handler
  // records them; the watch acts on them.
  watcher = std::thread([this, secondsLeft] { watch(secondsLeft); });
  open = std::make_unique<SignalsOpen>();
}

LoadWatch::~LoadWatch() {
  {
    std::lock_guard<std::mutex> lock(mu);
    over = true;
  }
  wake.notify_one();
  watcher.join();
  open.reset();
}

void LoadWatch::watch(double secondsLeft) {
  using Clock = std::chrono::steady_clock;
  const bool limited = std::isfinite(secondsLeft);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(limited ? std::fmax(secondsLeft, 0.0) : 0));
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (wake.wait_for(lock, kLook, [this] { return over; })) return;
    if (signalArrived()) {
      const int signo = arrivedSignal();
      std::fprintf(stderr, "kt-capture: %s while the SDK was loading: stopping\n",
                   signalName(signo));
      std::fflush(stderr);
      std::_Exit(128 + signo);
    }
    if (limited && Clock::now() >= deadline) {
      std::fprintf(stderr,
                   "kt-capture: the time limit passed while the SDK was loading (a replay reads "
                   "its whole recording first)\n");
      std::fflush(stderr);
      std::_Exit(kExitFailure);
    }
  }
}

}  // namespace ktcap
