#include "event_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <utility>

namespace ktcap {

EventQueue::~EventQueue() {
  for (int fd : pipe) {
    if (fd >= 0) close(fd);
  }
}

bool EventQueue::open() { return pipe2(pipe, O_NONBLOCK | O_CLOEXEC) == 0; }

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
  // A full pipe already holds a wake-up.
  const char byte = 0;
  const ssize_t written = write(pipe[1], &byte, 1);
  static_cast<void>(written);
}

void EventQueue::pushTask(std::function<void()> task) {
  Event event;
  event.kind = EventKind::Task;
  event.task = std::move(task);
  push(std::move(event));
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
  for (const Event& event : taken) waitingImages -= event.kind == EventKind::Image;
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
    target->queue->push(std::move(e));
  } catch (...) {
    target->queue->withdrawImage(id);
  }
}

}  // extern "C"

}  // namespace ktcap
