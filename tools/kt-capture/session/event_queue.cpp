#include "session/event_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace ktcap {

EventQueue::~EventQueue() {
  for (int fd : pipe) {
    if (fd >= 0) close(fd);
  }
}

bool EventQueue::open() { return pipe2(pipe, O_NONBLOCK | O_CLOEXEC) == 0; }

namespace {
// Wakes the main thread; a full pipe already holds a wake-up.
void wake(int fd) {
  const char byte = 0;
  const ssize_t written = write(fd, &byte, 1);
  static_cast<void>(written);
}
}  // namespace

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
  wake(pipe[1]);
}

void EventQueue::pushTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  wake(pipe[1]);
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

void EventQueue::drainWakeups() {
  char buffer[64];
  while (read(pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace ktcap
