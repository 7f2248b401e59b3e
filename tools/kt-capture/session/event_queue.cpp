#include "session/event_queue.h"

#include <iterator>
#include <utility>

namespace ktcap {

EventQueue::~EventQueue() = default;

Status EventQueue::open() {
  std::string error;
  waker = toolEnv()->makeWakeup(&error);
  return waker != nullptr ? Status() : Status::error(error);
}

void EventQueue::push(Event&& event) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const bool finger = event.kind == EventKind::FingerDown || event.kind == EventKind::FingerUp;
    if (finger && events.size() >= kMaxWaitingEvents) {
      ++droppedFingerEvents;
      return;
    }
    event.time = secondsBetween(start, Clock::now());
    events.push_back(std::move(event));
  }
  waker->wake();
}

void EventQueue::pushTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  waker->wake();
}

bool EventQueue::admitImage(const std::string& sensorId) {
  std::lock_guard<std::mutex> lock(mutex);
  int& queued = admitted[sensorId];
  if (imagesPerSensor > 0 && queued >= imagesPerSensor) return false;
  if (waitingImages >= kMaxWaitingImages) {
    ++dropped;
    return false;
  }
  ++queued;
  ++waitingImages;
  return true;
}

void EventQueue::withdrawImage(const std::string& sensorId) {
  std::lock_guard<std::mutex> lock(mutex);
  --admitted[sensorId];
  --waitingImages;
}

std::vector<Event> EventQueue::takeAll() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<Event> taken(std::make_move_iterator(events.begin()),
                           std::make_move_iterator(events.end()));
  events.clear();
  return taken;
}

void EventQueue::imageDone() {
  std::lock_guard<std::mutex> lock(mutex);
  --waitingImages;
}

std::vector<std::function<void()>> EventQueue::takeTasks() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::function<void()>> taken(std::make_move_iterator(tasks.begin()),
                                           std::make_move_iterator(tasks.end()));
  tasks.clear();
  return taken;
}

long EventQueue::droppedImages() {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped;
}

long EventQueue::droppedEvents() {
  std::lock_guard<std::mutex> lock(mutex);
  return droppedFingerEvents;
}

}  // namespace ktcap
