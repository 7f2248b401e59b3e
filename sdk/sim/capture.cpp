// capture.cpp - the simulated capture call (see capture.h).
//
// A capture waits on its scanner's condition variable, with a deadline when
// automatic mode is going to place the finger at a known moment, so nothing
// spins. Synthetic images are rendered with the lock released, so one slow
// render never stalls the other scanners.
#include "capture.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>

namespace ktsim {

namespace {

// Puts the next synthetic placement of a scanner into its capture buffer.
// Rendering happens with the lock released; the cache makes it a one-off
// per placement, after which a capture only shares a cached image. An
// abort, detach or reset while it renders (a large image takes seconds)
// ends the render: false, the placement not taken and nothing kept.
bool takeSyntheticImage(std::unique_lock<std::mutex>& lock, const ScannerPtr& sc) {
  const long placement = sc->placements++;
  const int slot = static_cast<int>(placement % kCachedPlacements);
  const PrintKind kind = sc->prints.empty()
                             ? PrintKind::Good
                             : sc->prints[static_cast<size_t>(placement) % sc->prints.size()];
  if (sc->cache[slot] && sc->cacheKind[slot] != kind) sc->cache[slot].reset();
  if (!sc->cache[slot]) {
    std::shared_ptr<const Master> master = sc->master;
    const std::uint64_t stopsAtStart = sc->stops.load();
    const StopCheck stop = [&sc, stopsAtStart] { return sc->stops.load() != stopsAtStart; };
    lock.unlock();
    if (!master) {
      master =
          buildMaster(sc->seed, sc->native.width, sc->native.height, sc->native.resolution, stop);
    }
    auto image = std::make_shared<ktimg::GrayImage>();
    bool rendered = master != nullptr;
    if (rendered) {
      image->width = sc->native.width;
      image->height = sc->native.height;
      image->pixels.resize(static_cast<size_t>(image->width) * image->height);
      rendered = renderPlacement(*master, sc->seed, slot, image->pixels.data(), kind, stop);
    }
    lock.lock();
    if (!rendered) {
      --sc->placements;  // the next capture renders this placement again
      return false;
    }
    if (!sc->master) sc->master = master;
    if (!sc->cache[slot]) {
      sc->cache[slot] = std::move(image);
      sc->cacheKind[slot] = kind;
    }
    // The pattern is kept while placements of other kinds still come.
    if (sc->prints.size() <= 1 && std::all_of(std::begin(sc->cache), std::end(sc->cache),
                                              [](const ImagePtr& p) { return p != nullptr; })) {
      sc->master.reset();
    }
  }
  sc->buffer = sc->cache[slot];
  return true;
}

}  // namespace

int capture(State& s, void* handle) {
  std::unique_lock<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return KTSIM_ERR_HANDLE;
  ++sc->captureCalls;
  // The delay before the wait, with the lock released: an abort that comes
  // in it is lost, as with an SDK whose abort reaches only a waiting call.
  const Clock::duration delay = s.captureWaitDelay;
  if (delay > Clock::duration::zero()) {
    ++sc->entering;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    --sc->entering;
  }
  // Only an abort that comes while this call waits releases it.
  const uint64_t abortsAtStart = sc->aborts;
  bool counted = false;
  int result;
  for (;;) {
    if (sc->detached) {
      result = KTSIM_ERR_DETACHED;
      break;
    }
    if (sc->aborts != abortsAtStart) {
      result = KTSIM_ERR_ABORTED;
      break;
    }
    Clock::time_point change;
    if (zeroDelayLocked(s) || fingerOnLocked(s, *sc, Clock::now(), &change)) {
      result = KTSIM_OK;
      break;
    }
    if (!counted) {
      ++s.waiting;
      ++sc->capturesWaiting;
      counted = true;
    }
    if (change == Clock::time_point::max()) {
      sc->wake.wait(lock);
    } else {
      sc->wake.wait_until(lock, change);
    }
  }
  if (counted) {
    --s.waiting;
    --sc->capturesWaiting;
  }
  if (result != KTSIM_OK) return result;
  sc->toldValid = false;
  if (sc->fed) {
    sc->buffer = std::move(sc->fed);
    sc->fed.reset();
  } else if (!takeSyntheticImage(lock, sc)) {
    return sc->detached ? KTSIM_ERR_DETACHED : KTSIM_ERR_ABORTED;
  }
  return KTSIM_OK;
}

}  // namespace ktsim
