#include "frame_slots.h"

#include <algorithm>
#include <cstring>

namespace ktcap::live {

double epochMilliseconds() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void FrameSlots::offer(std::string_view sensorId, int width, int height,
                       const unsigned char* pixels, int xDpi, int yDpi) {
  if (width <= 0 || height <= 0 || pixels == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    auto found = slots.find(sensorId);
    if (found == slots.end()) found = slots.emplace(std::string(sensorId), Slot()).first;
    Slot& slot = found->second;
    ++slot.number;
    ++offeredImages;
    if (slot.full) {
      ++skippedImages;
      return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    slot.image.width = width;
    slot.image.height = height;
    slot.image.pixels.resize(bytes);
    std::memcpy(slot.image.pixels.data(), pixels, bytes);
    slot.xDpi = xDpi;
    slot.yDpi = yDpi;
    slot.capturedAt = epochMilliseconds();
    slot.imageNumber = slot.number;
    slot.full = true;
  }
  filled.notify_one();
}

bool FrameSlots::take(PendingImage* out) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (stopped) return false;
    const Clock::time_point now = Clock::now();
    Clock::time_point soonest = Clock::time_point::max();
    // The first full slot after the one taken last, in sensor order, whose
    // interval has passed.
    auto next = slots.upper_bound(lastTaken);
    for (std::size_t i = 0; i < slots.size(); ++i, ++next) {
      if (next == slots.end()) next = slots.begin();
      Slot& slot = next->second;
      if (!slot.full) continue;
      const Clock::time_point due = slot.takenAt + interval;
      if (due > now) {
        soonest = std::min(soonest, due);
        continue;
      }
      out->sensorId = next->first;
      std::swap(out->image, slot.image);
      out->xDpi = slot.xDpi;
      out->yDpi = slot.yDpi;
      out->number = slot.imageNumber;
      out->capturedAt = slot.capturedAt;
      slot.full = false;
      slot.takenAt = now;
      lastTaken = next->first;
      return true;
    }
    if (soonest == Clock::time_point::max()) {
      filled.wait(lock);
    } else {
      filled.wait_until(lock, soonest);
    }
  }
}

void FrameSlots::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  filled.notify_all();
}

std::map<std::string, long> FrameSlots::offered() const {
  std::map<std::string, long> counts;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& entry : slots) counts.emplace(entry.first, entry.second.number);
  return counts;
}

long FrameSlots::offeredTotal() const {
  std::lock_guard<std::mutex> lock(mutex);
  return offeredImages;
}

long FrameSlots::skipped() const {
  std::lock_guard<std::mutex> lock(mutex);
  return skippedImages;
}

}  // namespace ktcap::live
