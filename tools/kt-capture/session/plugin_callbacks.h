// plugin_callbacks.h - the C callbacks kt-capture hands to the plug-in, and
// where they put what they get: the event queue, and the image tap.
#ifndef KT_TOOLS_PLUGIN_CALLBACKS_H
#define KT_TOOLS_PLUGIN_CALLBACKS_H

#include <cstdint>

#include "ktcapture/KtCaptureBase.h"
#include "session/event_queue.h"
#include "session/image_tap.h"

namespace ktcap {

// What the callbacks reach: the plug-in's callbacks carry no user pointer.
struct CallbackTarget {
  KtCaptureBase* plugin = nullptr;  // asked for the scanner ID of a new sensor
  EventQueue* queue = nullptr;
  ImageTap* tap = nullptr;  // may be null
  // Whether each image kept is measured for quality, on its capture thread
  // (about a millisecond; the sensors' threads measure side by side).
  bool measureQuality = false;
};

// Points the callbacks at `target` (nullptr: they drop what they get). Set
// before initialize and cleared after finalize, when no callback runs.
void setCallbackTarget(CallbackTarget* target);

// The callbacks only copy what they get and queue it: the strings and the
// pixels are valid only during the call.
extern "C" {
// Monitor thread: plug and unplug.
void ktcapOnSensorStatus(const char* sensorId, std::int32_t event);
// Capture threads: finger down and up.
void ktcapOnFingerStatus(const char* sensorId, std::int32_t event);
// Capture threads: one image.
void ktcapOnImage(const char* sensorId, std::int32_t width, std::int32_t height,
                  const unsigned char* pixels, std::int32_t xResolution, std::int32_t yResolution);
}

}  // namespace ktcap

#endif  // KT_TOOLS_PLUGIN_CALLBACKS_H
