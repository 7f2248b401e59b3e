// entry_points.cpp - the simulated vendor entry points that every variant of
// the library has. Each runs through the call gate (gate.h) and then acts on
// the state under its lock; the capture is in capture.cpp. The two entry
// points that the partial variant lacks are in optional_entry_points.cpp.
#include <cstring>

#include "capture.h"
#include "exported.h"
#include "gate.h"
#include "recording/host_buffer.h"
#include "replay.h"

using ktsim::findLocked;
using ktsim::Geometry;
using ktsim::guarded;
using ktsim::ImagePtr;
using ktsim::ScannerPtr;
using ktsim::State;

extern "C" {

int UFS_Init(void) {
  return guarded(KTSIM_UFS_Init, [](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->init();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.initBalance;
    return KTSIM_OK;
  });
}

int UFS_Uninit(void) {
  return guarded(KTSIM_UFS_Uninit, [](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->uninit();
    std::lock_guard<std::mutex> lock(s.mu);
    --s.initBalance;
    return KTSIM_OK;
  });
}

int UFS_GetScannerNumber(int* count) {
  return guarded(KTSIM_UFS_GetScannerNumber, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->getScannerNumber(count);
    if (count == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    *count = static_cast<int>(s.indices.size());
    return KTSIM_OK;
  });
}

int UFS_GetScannerHandle(int index, void** handle) {
  return guarded(KTSIM_UFS_GetScannerHandle, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->getScannerHandle(index, handle);
    if (handle == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.indices.size()) return KTSIM_ERR_ARGUMENT;
    *handle = ktsim::handlePointer(s.indices[static_cast<size_t>(index)]->handle);
    return KTSIM_OK;
  });
}

int UFS_GetScannerID(void* handle, char* id40) {
  return guarded(KTSIM_UFS_GetScannerID, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->getScannerId(handle, id40);
    if (id40 == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = findLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    // Up to 39 characters fit with their NUL; a longer ID fills all 40 bytes
    // and has none, as a misbehaving SDK would.
    const size_t n = sc->id.size();
    std::memcpy(id40, sc->id.c_str(), n < 40 ? n + 1 : 40);
    return KTSIM_OK;
  });
}

int UFS_SetParameter(void* handle, int param, void* value) {
  return guarded(KTSIM_UFS_SetParameter, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->setParameter(handle, param, value);
    if (value == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    s.lastParameterHandle = handle;
    s.lastParameter = param;
    s.lastParameterValue = *static_cast<const int*>(value);
    return findLocked(s, handle) ? KTSIM_OK : KTSIM_ERR_HANDLE;
  });
}

int UFS_CaptureSingleImage(void* handle) {
  return guarded(KTSIM_UFS_CaptureSingleImage, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->captureSingleImage(handle);
    return ktsim::capture(s, handle);
  });
}

int UFS_GetCaptureImageBuffer(void* handle, unsigned char* buffer) {
  return guarded(KTSIM_UFS_GetCaptureImageBuffer, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s))
      return replay->getCaptureImageBuffer(handle, buffer);
    if (buffer == nullptr) return KTSIM_ERR_ARGUMENT;
    ImagePtr image;
    Geometry g;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      const ScannerPtr sc = findLocked(s, handle);
      if (!sc) return KTSIM_ERR_HANDLE;
      if (!sc->buffer) return KTSIM_ERR_NO_IMAGE;
      image = sc->buffer;
      g = sc->toldValid ? sc->told : ktsim::reportedLocked(*sc);
    }
    // The caller sized its buffer by the reported geometry: write the part of
    // the image that fits it, and nothing when no such size is known.
    if (!ktrec::copyIntoHostBuffer(image->pixels.data(), image->width, image->height,
                                   ktrec::HostBuffer{g.width, g.height}, buffer)) {
      return KTSIM_ERR_NO_IMAGE;
    }
    return KTSIM_OK;
  });
}

int UFS_ClearCaptureImageBuffer(void* handle) {
  return guarded(KTSIM_UFS_ClearCaptureImageBuffer, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->clearCaptureImageBuffer(handle);
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = findLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    sc->buffer.reset();
    sc->toldValid = false;
    return KTSIM_OK;
  });
}

int UFS_AbortCapturing(void* handle) {
  return guarded(KTSIM_UFS_AbortCapturing, [&](State& s) -> int {
    if (const auto replay = ktsim::replayOf(s)) return replay->abortCapturing(handle);
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = findLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    ++sc->aborts;
    sc->stops.fetch_add(1);
    if (sc->entering > 0) ++s.lostAborts;  // no capture waits to see it
    sc->wake.notify_all();
    return KTSIM_OK;
  });
}

}  // extern "C"
