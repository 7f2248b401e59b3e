// state.cpp - the simulator's state and the helpers that act on it with its
// mutex held (see state.h).
#include "state.h"

#include <algorithm>

#include "replay.h"

namespace ktsim {

namespace {

// Created on first use; freed when the library is unloaded while idle.
std::atomic<State*> gState{nullptr};
// Handles count up for the life of the process and are never reused. They
// start well away from small integers so a handle mixed up with an index
// does not pass by accident.
std::atomic<uintptr_t> gLastHandle{0x10000};

}  // namespace

State& getState() {
  State* state = gState.load(std::memory_order_acquire);
  if (state != nullptr) return *state;
  State* fresh = new State;
  if (gState.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *state;
}

std::atomic<int> gCallsInFlight{0};

State* takeState() { return gState.exchange(nullptr); }

void abandonState(State* state) {
  static std::atomic<State*> abandoned{nullptr};
  abandoned.store(state);
}

bool validGeometry(int width, int height, int resolution) {
  return width > 0 && height > 0 && width <= KTSIM_MAX_IMAGE_SIDE &&
         height <= KTSIM_MAX_IMAGE_SIDE && resolution > 0;
}

ScannerPtr findLocked(State& s, const void* handle) {
  const auto it = s.byHandle.find(handleValue(handle));
  return it == s.byHandle.end() ? nullptr : it->second;
}

Geometry reportedLocked(const Scanner& sc) {
  if (sc.overridden) return sc.reported;
  if (sc.buffer) return {sc.buffer->width, sc.buffer->height, sc.native.resolution};
  return sc.native;
}

bool zeroDelayLocked(const State& s) {
  return s.autoMode && s.autoOn.count() == 0 && s.autoOff.count() == 0;
}

bool fingerOnLocked(const State& s, const Scanner& sc, Clock::time_point now,
                    Clock::time_point* change) {
  *change = Clock::time_point::max();
  if (!s.autoMode) return sc.manualFinger;
  if (s.autoOn.count() == 0) return false;
  if (s.autoOff.count() == 0) return true;
  const Clock::duration period = s.autoOn + s.autoOff;
  const Clock::duration elapsed = std::max(Clock::duration::zero(), now - sc.phaseStart);
  const Clock::duration position = elapsed % period;
  if (position < s.autoOn) {
    *change = now + (s.autoOn - position);
    return true;
  }
  *change = now + (period - position);
  return false;
}

long long pixelsLocked(const State& s) {
  long long pixels = 0;
  for (const auto& entry : s.byHandle) {
    pixels += static_cast<long long>(entry.second->native.width) * entry.second->native.height;
  }
  return pixels;
}

void* attachLocked(State& s, const char* scannerId, int width, int height, int resolution) {
  if (pixelsLocked(s) + static_cast<long long>(width) * height > KTSIM_MAX_TOTAL_PIXELS) {
    return nullptr;
  }
  auto sc = std::make_shared<Scanner>();
  sc->handle = gLastHandle.fetch_add(1) + 1;
  sc->id = scannerId;
  sc->seed = seedOfId(sc->id);
  sc->native = {width, height, resolution};
  sc->reported = sc->native;
  sc->phaseStart = Clock::now();
  s.byHandle[sc->handle] = sc;
  s.indices.push_back(sc);
  return handlePointer(sc->handle);
}

void detachLocked(State& s, const ScannerPtr& sc) {
  sc->detached = true;
  sc->stops.fetch_add(1);
  sc->wake.notify_all();
  s.byHandle.erase(sc->handle);
  s.indices.erase(std::remove(s.indices.begin(), s.indices.end(), sc), s.indices.end());
}

void setAutoLocked(State& s, int onMs, int offMs) {
  if (onMs < 0 || offMs < 0) {
    s.autoMode = false;
  } else {
    s.autoMode = true;
    s.autoOn = std::chrono::milliseconds(onMs);
    s.autoOff = std::chrono::milliseconds(offMs);
  }
  const Clock::time_point now = Clock::now();
  for (auto& entry : s.byHandle) {
    entry.second->phaseStart = now;
    entry.second->wake.notify_all();
  }
}

std::shared_ptr<Replay> replayOf(State& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  return s.replay;
}

void resetLocked(State& s) {
  if (s.replay) {
    s.replay->end();
    s.replay.reset();
  }
  for (auto& entry : s.byHandle) {
    entry.second->detached = true;
    entry.second->stops.fetch_add(1);
    entry.second->wake.notify_all();
  }
  s.byHandle.clear();
  s.indices.clear();
  s.autoMode = false;
  s.autoOn = s.autoOff = Clock::duration::zero();
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) {
    s.calls[e] = 0;
    s.faults[e] = Fault();
    s.delayUs[e] = 0;
  }
  s.initBalance = 0;
  s.captureWaitDelay = Clock::duration::zero();
  s.lostAborts = 0;
  s.lastParameterHandle = nullptr;
  s.lastParameter = s.lastParameterValue = 0;
}

}  // namespace ktsim
