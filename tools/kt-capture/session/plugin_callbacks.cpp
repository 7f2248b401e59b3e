// plugin_callbacks.cpp - the C callbacks kt-capture hands to the plug-in
// (see plugin_callbacks.h).
#include "session/plugin_callbacks.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "common/quality/finger_quality.h"

namespace ktcap {

namespace {
std::atomic<CallbackTarget*> gTarget{nullptr};
}  // namespace

void setCallbackTarget(CallbackTarget* target) { gTarget.store(target); }

extern "C" {

void ktcapOnSensorStatus(const char* sensorId, std::int32_t event) {
  CallbackTarget* target = gTarget.load();
  if (target == nullptr || sensorId == nullptr) return;
  if (event != CAP_EVENT_SENSOR_PLUG && event != CAP_EVENT_SENSOR_UNPLUG) return;
  try {
    Event e;
    e.sensorId = sensorId;
    if (event == CAP_EVENT_SENSOR_PLUG) {
      e.kind = EventKind::Plug;
      // Asked here, on the monitor thread: only this thread removes sensors,
      // so the scanner ID cannot go away while it is copied.
      const char* scannerId = nullptr;
      if (target->plugin->getScannerId(sensorId, &scannerId) == CAP_OK && scannerId != nullptr) {
        e.scannerId = scannerId;
      }
    } else {
      e.kind = EventKind::Unplug;
    }
    target->queue->push(std::move(e));
  } catch (...) {
  }
}

void ktcapOnFingerStatus(const char* sensorId, std::int32_t event) {
  CallbackTarget* target = gTarget.load();
  if (target == nullptr || sensorId == nullptr) return;
  if (event != CAP_EVENT_FINGER_DOWN && event != CAP_EVENT_FINGER_UP) return;
  try {
    Event e;
    e.kind = event == CAP_EVENT_FINGER_DOWN ? EventKind::FingerDown : EventKind::FingerUp;
    e.sensorId = sensorId;
    target->queue->push(std::move(e));
  } catch (...) {
  }
}

void ktcapOnImage(const char* sensorId, std::int32_t width, std::int32_t height,
                  const unsigned char* pixels, std::int32_t xResolution, std::int32_t yResolution) {
  CallbackTarget* target = gTarget.load();
  if (target == nullptr || sensorId == nullptr || pixels == nullptr) return;
  if (width <= 0 || height <= 0) return;
  if (target->tap != nullptr) {
    target->tap->onImage(sensorId, width, height, pixels, xResolution, yResolution);
  }
  std::string id;
  try {
    id = sensorId;
  } catch (...) {
    return;
  }
  if (!target->queue->admitImage(id)) return;
  try {
    Event e;
    e.kind = EventKind::Image;
    e.sensorId = id;
    e.image.width = width;
    e.image.height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    e.image.pixels.assign(pixels, pixels + bytes);
    e.xDpi = xResolution;
    e.yDpi = yResolution;
    e.capturedAt = std::chrono::system_clock::now();
    if (target->measureQuality) {
      const ktq::FingerQuality q = ktq::measureQuality(pixels, width, height, xResolution);
      e.quality = q.score;
      e.qualityFlags = q.flags;
    }
    target->queue->push(std::move(e));
  } catch (...) {
    target->queue->withdrawImage(id);
  }
}

}  // extern "C"

}  // namespace ktcap
