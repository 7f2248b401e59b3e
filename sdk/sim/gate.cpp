// gate.cpp - the call gate of the simulated entry points and the fault
// injection it applies (see gate.h).
#include "gate.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "scanner/VendorEntryPoints.h"

namespace ktsim {

// KtSimEntry numbers the entry points as KT_VENDOR_API does (and so the
// binder): KTSIM_UFS_Init is kt::kVendorInit, and so on.
static_assert(static_cast<int>(KTSIM_ENTRY_COUNT) == kt::kVendorEntryCount,
              "one KtSimEntry per vendor entry point");
#define KT_SIM_SAME_NUMBER(Function, Name, Result, Parameters, Arguments) \
  static_assert(static_cast<int>(KTSIM_##Function) == kt::kVendor##Name,  \
                #Function " is numbered apart");
KT_VENDOR_API(KT_SIM_SAME_NUMBER)
#undef KT_SIM_SAME_NUMBER

Gate enterCall(State& s, int entry) {
  long call;
  int delayUs;
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    call = ++s.calls[entry];
    delayUs = s.delayUs[entry];
    fault = s.faults[entry];
  }
  if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  const bool hit = fault.active && call >= fault.fromCall &&
                   (fault.count < 0 || call - fault.fromCall < fault.count);
  if (!hit) return {true, 0};
  if (fault.raise) {
    throw std::runtime_error(std::string("ktsim: injected exception in ") +
                             kt::kVendorEntryNames[entry]);
  }
  return {false, fault.code};
}

void setFault(int entry, long fromCall, long count, int code, bool raise) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  Fault& f = s.faults[entry];
  f.active = count != 0;
  f.raise = raise;
  f.fromCall = std::max(1L, fromCall);
  f.count = count < 0 ? -1 : count;
  f.code = code;
}

}  // namespace ktsim
