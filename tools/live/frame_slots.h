// frame_slots.h - the hand-over of images from the plug-in's capture
// threads to the live view's encoder.
//
// The image callback must not wait for encoding or for viewers. Each sensor
// has one slot: offer() copies an image into it when it is free and returns;
// when the encoder has not yet taken the slot's image, the new one is only
// counted. So a capture thread spends at most one copy per image the encoder
// takes, whatever the image rate, and nothing at all while the slot is full.
// The encoder takes slots in turn, so one busy sensor does not starve the
// others, and takes a sensor's image at most once per frame interval: no
// page shows more than 25 images of a sensor a second (a live preview needs
// no more, and every viewer fetches each one), and so a flood of images
// (the simulator's zero-delay mode) costs the capture threads one copy per
// interval, the encoder one encoding and every viewer one fetch.
#ifndef KT_TOOLS_LIVE_FRAME_SLOTS_H
#define KT_TOOLS_LIVE_FRAME_SLOTS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/image/gray_image.h"

namespace ktcap::live {

using ktimg::GrayImage;

struct PendingImage {
  std::string sensorId;
  GrayImage image;
  int xDpi = 0;
  int yDpi = 0;
  long number = 0;        // this sensor's images offered so far, this one included
  double capturedAt = 0;  // ms since the epoch (system clock), when it was offered
};

// Milliseconds since the epoch, by the system clock, which the browser's
// Date.now() reads too: times in the event stream compare with the page's.
double epochMilliseconds();

// The shortest time between two images of one sensor that the encoder takes.
constexpr std::chrono::milliseconds kFrameInterval(40);

class FrameSlots {
 public:
  explicit FrameSlots(std::chrono::milliseconds interval = kFrameInterval) : interval(interval) {}

  // Any thread. Never waits for the encoder beyond the slot lock. An image
  // that is taken gets the time of this call (epochMilliseconds()); one only
  // counted costs no clock reading.
  void offer(std::string_view sensorId, int width, int height, const unsigned char* pixels,
             int xDpi, int yDpi);

  // The encoder's thread: waits for an image and swaps it into *out (whose
  // old buffer the slot keeps for the next copy). Returns false once stopped.
  bool take(PendingImage* out);

  // Wakes take() for good; later offers are ignored.
  void stop();

  // Images offered so far, by sensor ID.
  std::map<std::string, long> offered() const;
  // Images offered, and those offered while their slot was full; all sensors.
  long offeredTotal() const;
  long skipped() const;

 private:
  struct Slot {
    bool full = false;
    GrayImage image;
    int xDpi = 0;
    int yDpi = 0;
    long number = 0;       // images offered so far
    long imageNumber = 0;  // which of them the slot holds
    double capturedAt = 0;
    std::chrono::steady_clock::time_point takenAt;  // the last take
  };

  const std::chrono::milliseconds interval;

  mutable std::mutex mutex;
  std::condition_variable filled;                  // signalled when a slot fills or on stop
  std::map<std::string, Slot, std::less<>> slots;  // guarded by mutex; by sensor ID
  std::string lastTaken;                           // guarded by mutex
  long offeredImages = 0;                          // guarded by mutex
  long skippedImages = 0;                          // guarded by mutex
  bool stopped = false;                            // guarded by mutex
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_FRAME_SLOTS_H
