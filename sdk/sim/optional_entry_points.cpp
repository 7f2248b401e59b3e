// optional_entry_points.cpp - the two simulated entry points that the partial
// variant of the library leaves out, standing for an SDK build that lacks
// them: UFS_GetCaptureImageBufferInfo and UFS_IsFingerOn. Only the full
// variant links this file; everything else is shared by both.
#include "exported.h"
#include "gate.h"
#include "replay.h"

using ktsim::ScannerPtr;
using ktsim::State;

extern "C" {

int UFS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution) {
  return ktsim::guarded(KTSIM_UFS_GetCaptureImageBufferInfo, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s))
      return replay->getCaptureImageBufferInfo(handle, width, height, resolution);
    if (width == nullptr || height == nullptr || resolution == nullptr) {
      return KTSIM_ERR_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = ktsim::findLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    const ktsim::Geometry g = ktsim::reportedLocked(*sc);
    *width = g.width;
    *height = g.height;
    *resolution = g.resolution;
    if (sc->buffer) {
      sc->told = g;
      sc->toldValid = true;
    }
    return KTSIM_OK;
  });
}

int UFS_IsFingerOn(void* handle, int* fingerOn) {
  return ktsim::guarded(KTSIM_UFS_IsFingerOn, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->isFingerOn(handle, fingerOn);
    if (fingerOn == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = ktsim::findLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    ktsim::Clock::time_point change;
    const bool on =
        !ktsim::zeroDelayLocked(s) && ktsim::fingerOnLocked(s, *sc, ktsim::Clock::now(), &change);
    *fingerOn = on ? 1 : 0;
    return KTSIM_OK;
  });
}

}  // extern "C"
