// event_queue.h - what the plug-in's threads hand to kt-capture's main
// thread: plug, unplug and finger events and images, in one queue with a
// pipe that wakes the main thread; and the C callbacks that fill it.
#ifndef KT_TOOLS_EVENT_QUEUE_H
#define KT_TOOLS_EVENT_QUEUE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/image/gray_image.h"
#include "ktcapture/KtCaptureBase.h"

namespace ktcap {

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Task: work another thread hands to the main thread (EventQueue::pushTask).
enum class EventKind { Plug, Unplug, FingerDown, FingerUp, Image, Task };

struct Event {
  EventKind kind = EventKind::Plug;
  double time = 0.0;  // seconds since the tool started
  std::string sensorId;
  std::string scannerId;   // Plug
  ktimg::GrayImage image;  // Image
  int xDpi = 0;
  int yDpi = 0;
  std::function<void()> task;  // Task
};

// Images that may wait for the main thread at once. A scanner gives a few
// images a second; a simulated one in zero-delay mode gives thousands, and
// the writer must not be buried under them.
constexpr int kMaxWaitingImages = 64;
// Likewise for the events around them; plug and unplug are always kept.
constexpr std::size_t kMaxWaitingEvents = 1024;

// Any thread pushes; the main thread takes. One lock guards the events and
// the counts.
class EventQueue {
 public:
  // `imagesPerSensor`: 0 for no limit.
  EventQueue(Clock::time_point start, int imagesPerSensor)
      : start(start), imagesPerSensor(imagesPerSensor) {}
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // The wake-up pipe. Returns false when it cannot be made.
  bool open();
  int readFd() const { return pipe[0]; }
  int writeFd() const { return pipe[1]; }

  // Any thread. Stamps the event, so that times rise in queue order. A
  // finger event is dropped (and counted) while too many events wait.
  void push(Event&& event);

  // Any thread, before an image is copied: whether it is wanted. Not once
  // the sensor has all its images queued (when there is a count); not while
  // too many wait (then it counts as dropped). A yes reserves the image's
  // place.
  bool admitImage(const std::string& sensorId);
  // Any thread: an admitted image that could not be queued after all.
  void withdrawImage(const std::string& sensorId);

  // Any thread: `task` runs on the main thread between events. A task still
  // queued when the run ends is destroyed unrun.
  void pushTask(std::function<void()> task);

  std::vector<Event> takeAll();
  long droppedImages();
  long droppedEvents();
  // Empties the pipe once its wake-ups have done their work.
  void drainWakeups();

 private:
  const Clock::time_point start;
  const int imagesPerSensor;  // 0: no limit
  int pipe[2] = {-1, -1};     // set by open(), then read only
  std::mutex mutex;           // guards the fields below
  std::deque<Event> events;
  std::map<std::string, int> admitted;  // images queued so far, by sensor ID
  int waitingImages = 0;
  long dropped = 0;  // images
  long droppedFingerEvents = 0;
};

// Sees every image on its capture thread, before the queue decides whether
// to keep it (so also those past the count). Must not block, must not throw.
class ImageTap {
 public:
  virtual ~ImageTap() = default;
  virtual void onImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                       int xDpi, int yDpi) = 0;
};

// What the callbacks reach: the plug-in's callbacks carry no user pointer.
struct CallbackTarget {
  KtCaptureBase* plugin = nullptr;  // asked for the scanner ID of a new sensor
  EventQueue* queue = nullptr;
  ImageTap* tap = nullptr;  // may be null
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

#endif  // KT_TOOLS_EVENT_QUEUE_H
