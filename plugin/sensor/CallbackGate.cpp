// CallbackGate.cpp - see CallbackGate.h.
#include "sensor/CallbackGate.h"

#include "platform/Env.h"
#include "platform/Pause.h"

namespace kt {

bool CallbackGate::close(int ownCalls) {
  closed.store(true);
  const std::uint32_t start = env()->tickCount();
  Pause pause;
  const std::atomic<bool> never(false);
  while (inFlight.load() > ownCalls) {
    if (env()->tickCount() - start >= kCallbackDrainMs) return false;
    env()->pauseFor(pause, 1, never, true);
  }
  return true;
}

}  // namespace kt
