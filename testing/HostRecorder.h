// HostRecorder.h - a test host's callbacks: records every event and image
// with the thread it arrived on, and lets a test hook its own code into the
// callbacks (to call back into the plug-in).
#ifndef KT_TESTING_HOSTRECORDER_H
#define KT_TESTING_HOSTRECORDER_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktcapture/KtCaptureBase.h"

namespace kt {
namespace test {

struct Event {
  std::string sensorId;
  int code;  // an event code, or kImage for an image callback
  std::thread::id thread;
  const void* idPointer;
};
constexpr int kImage = 1000;

struct Image {
  std::string sensorId;
  int width, height, xResolution, yResolution;
  std::vector<unsigned char> pixels;
};

class HostRecorder {
 public:
  static HostRecorder& get() {
    static HostRecorder recorder;
    return recorder;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
    images.clear();
    onStatus = nullptr;
    onImage = nullptr;
  }

  // Hooks run inside the callbacks, after the event is recorded.
  std::function<void(const char* sensorId, int event)> onStatus;
  std::function<void(const char* sensorId)> onImage;

  static void status(const char* sensorId, std::int32_t event) {
    HostRecorder& r = get();
    std::function<void(const char*, int)> hook;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.events.push_back({sensorId, event, std::this_thread::get_id(), sensorId});
      hook = r.onStatus;
    }
    r.changed.notify_all();
    if (hook) hook(sensorId, event);
  }

  static void image(const char* sensorId, std::int32_t width, std::int32_t height,
                    const unsigned char* pixels, std::int32_t xResolution,
                    std::int32_t yResolution) {
    HostRecorder& r = get();
    std::function<void(const char*)> hook;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.events.push_back({sensorId, kImage, std::this_thread::get_id(), sensorId});
      r.images.push_back(
          {sensorId, width, height, xResolution, yResolution,
           std::vector<unsigned char>(pixels, pixels + std::size_t(width) * height)});
      hook = r.onImage;
    }
    r.changed.notify_all();
    if (hook) hook(sensorId);
  }

  // Number of recorded events with this code (and sensor, when given).
  int count(int code, const std::string& sensorId = "") {
    std::lock_guard<std::mutex> lock(mutex);
    return countLocked(code, sensorId);
  }

  // Waits until at least `n` such events are recorded; false on the deadline.
  bool waitFor(int code, int n, const std::string& sensorId = "",
               std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, deadline, [&] { return countLocked(code, sensorId) >= n; });
  }

  std::vector<Event> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::vector<Image> imageSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return images;
  }

  // The sequence of codes for one sensor's finger events and images.
  std::vector<int> fingerSequence(const std::string& sensorId) {
    std::vector<int> codes;
    for (const Event& e : snapshot()) {
      if (e.sensorId == sensorId &&
          (e.code == CAP_EVENT_FINGER_DOWN || e.code == CAP_EVENT_FINGER_UP || e.code == kImage)) {
        codes.push_back(e.code);
      }
    }
    return codes;
  }

 private:
  int countLocked(int code, const std::string& sensorId) {
    int n = 0;
    for (const Event& e : events) {
      if (e.code == code && (sensorId.empty() || e.sensorId == sensorId)) ++n;
    }
    return n;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<Image> images;
};

// Every FINGER_DOWN is followed by its image and exactly one FINGER_UP
// before the next FINGER_DOWN.
inline ::testing::AssertionResult wellFormed(const std::vector<int>& codes) {
  int expectImage = 0, open = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == CAP_EVENT_FINGER_DOWN) {
      if (open) return ::testing::AssertionFailure() << "FINGER_DOWN twice at " << i;
      open = 1;
      expectImage = 1;
    } else if (c == kImage) {
      if (!expectImage)
        return ::testing::AssertionFailure() << "image without FINGER_DOWN at " << i;
      expectImage = 0;
    } else if (c == CAP_EVENT_FINGER_UP) {
      if (!open) return ::testing::AssertionFailure() << "FINGER_UP without FINGER_DOWN at " << i;
      open = 0;
      expectImage = 0;
    }
  }
  if (open) return ::testing::AssertionFailure() << "FINGER_DOWN without FINGER_UP";
  return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_HOSTRECORDER_H
