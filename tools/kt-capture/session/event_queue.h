// event_queue.h - what the plug-in's threads and the features beside the
// capture loop hand to kt-capture's main thread: events (event.h), and
// tasks to run there, in one queue with a wake-up of the main thread
// (platform/tool_env.h: a pipe on Linux, an event on Windows).
#ifndef KT_TOOLS_EVENT_QUEUE_H
#define KT_TOOLS_EVENT_QUEUE_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Status.h"
#include "platform/tool_env.h"
#include "session/clock.h"
#include "session/event.h"

namespace ktcap {

// Images that may wait at once, from the callback's copy until the file is
// written. A scanner gives a few images a second; a simulated one in
// zero-delay mode gives thousands, and the writer must not be buried under
// them: this bounds the memory they take.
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

  // The wake-up. An error says why it cannot be made.
  Status open();
  // What wakes the main thread; from open() until the queue goes.
  Wakeup* wakeup() const { return waker.get(); }

  // Any thread. Stamps the event, so that times rise in queue order. A
  // finger event is dropped (and counted) while too many events wait.
  void push(Event&& event);

  // Any thread, before an image is copied: whether it is wanted. Not once
  // the sensor has all its images queued (when there is a count); not while
  // too many wait (then it counts as dropped). A yes reserves the image's
  // place.
  bool admitImage(const std::string& sensorId);
  // Any thread: an admitted image that could not be queued after all, or
  // (main thread) one taken that is not kept, a retake: the sensor may
  // then have another image admitted in its place.
  void withdrawImage(const std::string& sensorId);

  // Any thread: `task` runs on the main thread between events. A task still
  // queued when the run ends is destroyed unrun.
  void pushTask(std::function<void()> task);

  // Main thread: the events queued so far, oldest first. Images taken
  // still count as waiting until imageDone(): the writer's images are
  // within the same bound.
  std::vector<Event> takeAll();
  // Main thread: an image taken is written, or dropped.
  void imageDone();
  // Main thread: the tasks queued so far, oldest first.
  std::vector<std::function<void()>> takeTasks();
  long droppedImages();
  long droppedEvents();
  // Main thread: Wakeup::wait, which takes the wake-ups that came.
  bool wait(double seconds, bool withInput) { return waker->wait(seconds, withInput); }

 private:
  const Clock::time_point start;
  const int imagesPerSensor;      // 0: no limit
  std::unique_ptr<Wakeup> waker;  // set by open(), then read only
  std::mutex mutex;               // guards the fields below
  std::deque<Event> events;
  std::deque<std::function<void()>> tasks;
  std::map<std::string, int> admitted;  // images queued so far, by sensor ID
  int waitingImages = 0;
  long dropped = 0;  // images
  long droppedFingerEvents = 0;
};

}  // namespace ktcap

#endif  // KT_TOOLS_EVENT_QUEUE_H
