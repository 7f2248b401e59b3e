// gate.h - what every simulated UFS_* entry point does before its work:
// count the call, sleep its configured delay with the lock released, and
// fail or throw when an injected fault applies to it; and the setting of
// those faults.
#ifndef KTSIM_GATE_H
#define KTSIM_GATE_H

#include "state.h"

namespace ktsim {

struct Gate {
  bool proceed;  // false: return `code` without doing the work
  int code;
};

// Counts the call, sleeps its delay, then applies a fault: throws
// std::runtime_error for an injected exception.
Gate enterCall(State& s, int entry);

// Counts a UFS_* call as running for its whole length, so that the unload
// leaves the state alone while a call is still inside the library. Counted
// before the state is looked up (both sequentially consistent): the unload
// takes the state away first and then reads the count, so either it sees
// this call, or this call finds no state and makes a fresh one.
class InFlight {
 public:
  InFlight() { gCallsInFlight.fetch_add(1); }
  ~InFlight() { gCallsInFlight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Runs one entry point: the gate, then `work(state)` unless a fault applies.
template <typename Work>
int guarded(int entry, Work&& work) {
  InFlight inFlight;
  State& s = getState();
  const Gate gate = enterCall(s, entry);
  if (!gate.proceed) return gate.code;
  return work(s);
}

// Injects a fault for calls fromCall to fromCall+count-1 of `entry` (count
// -1: all later calls, 0: none): they return `code`, or throw when `raise`.
void setFault(int entry, long fromCall, long count, int code, bool raise);

}  // namespace ktsim

#endif  // KTSIM_GATE_H
