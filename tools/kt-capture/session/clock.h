// clock.h - the clock kt-capture stamps and times its run with.
#ifndef KT_TOOLS_CLOCK_H
#define KT_TOOLS_CLOCK_H

#include <chrono>

namespace ktcap {

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace ktcap

#endif  // KT_TOOLS_CLOCK_H
