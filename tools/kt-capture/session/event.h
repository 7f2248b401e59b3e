// event.h - one thing the plug-in told kt-capture: a plug, an unplug, a
// finger down or up, or an image, as the main thread takes it from the
// event queue.
#ifndef KT_TOOLS_EVENT_H
#define KT_TOOLS_EVENT_H

#include <chrono>
#include <string>

#include "common/image/gray_image.h"

namespace ktcap {

enum class EventKind { Plug, Unplug, FingerDown, FingerUp, Image };

struct Event {
  EventKind kind = EventKind::Plug;
  double time = 0.0;  // seconds since the tool started
  std::string sensorId;
  std::string scannerId;   // Plug
  ktimg::GrayImage image;  // Image
  int xDpi = 0;
  int yDpi = 0;
  // Image, when the run measures it: the quality figure (0 to 100, -1 not
  // measured) and its flags (ktq::QualityFlag).
  int quality = -1;
  unsigned qualityFlags = 0;
  // Image: when the callback had it, in UTC.
  std::chrono::system_clock::time_point capturedAt;
};

}  // namespace ktcap

#endif  // KT_TOOLS_EVENT_H
