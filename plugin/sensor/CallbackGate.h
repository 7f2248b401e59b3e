// CallbackGate.h - the way from the plug-in's threads to the host's
// callbacks, which a teardown that cannot wait for those threads closes.
//
// Under FreeLibrary of the host's own DLL (a host SDK that finalizes or
// deletes the service in its DllMain), the teardown runs on a thread of its
// own after finalize or delete has returned, and by then the host's
// callbacks may be code that is no longer loaded. So before returning, the
// caller closes the gate: no callback starts after that, and the caller
// waits, a bounded time, for those already under way on other threads.
//
// Threads: enter and leave on any plug-in thread about to call the host;
// close and open on the thread that finalizes, deletes or initializes.
#ifndef KT_SENSOR_CALLBACKGATE_H
#define KT_SENSOR_CALLBACKGATE_H

#include <atomic>

#include "platform/Timings.h"

namespace kt {

class CallbackGate {
 public:
  CallbackGate() : closed(false), inFlight(0) {}
  CallbackGate(const CallbackGate&) = delete;
  CallbackGate& operator=(const CallbackGate&) = delete;

  // Counts the caller as under way, then tells whether the callback may
  // run. Call leave() afterwards whatever it answered.
  bool enter() {
    inFlight.fetch_add(1);
    return !closed.load();
  }
  void leave() { inFlight.fetch_sub(1); }

  // Lets no further callback start, then waits up to kCallbackDrainMs for
  // the ones under way on other threads to return. `ownCalls` is how many
  // of them the calling thread itself is inside (1 when it was called from
  // one). True when they all returned in time.
  bool close(int ownCalls);
  // Lets callbacks through again (a new initialize).
  void open() { closed.store(false); }

 private:
  // Both sequentially consistent: enter's count comes before its read of
  // `closed`, close's store before its read of the count, so one of the
  // two always sees the other.
  std::atomic<bool> closed;
  std::atomic<int> inFlight;
};

}  // namespace kt

#endif  // KT_SENSOR_CALLBACKGATE_H
