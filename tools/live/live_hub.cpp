#include "live_hub.h"

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/image/png_codec.h"
#include "common/quality/finger_quality.h"
#include "upload.h"

namespace ktcap::live {

namespace {

using Json = nlohmann::json;

// One line of JSON whatever the strings hold: bytes that are not UTF-8
// (a scanner ID is the SDK's to choose) become U+FFFD.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const std::string> streamText(const char* event, const Json& data) {
  return std::make_shared<const std::string>(std::string("event: ") + event +
                                             "\ndata: " + dump(data) + "\n\n");
}

Json frameJson(const Frame& frame) {
  return Json{{"number", frame.number},
              {"width", frame.width},
              {"height", frame.height},
              {"xDpi", frame.xDpi},
              {"yDpi", frame.yDpi},
              {"capturedAt", frame.capturedAt},
              {"announcedAt", frame.shownAt},
              {"quality", frame.quality},
              {"qualityFlags", frame.qualityFlags}};
}

}  // namespace

LiveHub::LiveHub(RunInfo info) : info(std::move(info)) {}

LiveHub::~LiveHub() {
  end("kt-capture is closing");
  if (folder >= 0) ::close(folder);
}

void LiveHub::setCaptureFolder(int fd) {
  std::lock_guard<std::mutex> lock(mutex);
  if (folder >= 0) ::close(folder);
  folder = fd;
}

int LiveHub::captureFolder() const {
  std::lock_guard<std::mutex> lock(mutex);
  return folder;
}

void LiveHub::setSimulated(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  simulated = on;
}

bool LiveHub::start() {
  try {
    encoder = std::thread([this] { encodeLoop(); });
    cardSender = std::thread([this] { cardLoop(); });
  } catch (...) {
    end("the live view could not start");
    return false;
  }
  return true;
}

// Cards that changed by a finger or a written file, at most once per
// kCardInterval for each sensor: the flood's thousands of changes a second
// cost the main thread a set insert each, and every viewer a card per
// interval, never a card per change.
void LiveHub::cardLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  auto lastSent = std::chrono::steady_clock::now() - kCardInterval;
  for (;;) {
    cardsDue.wait(lock, [this] { return ended || !dirty.empty(); });
    if (ended) return;
    const auto due = lastSent + kCardInterval;
    if (cardsDue.wait_until(lock, due, [this] { return ended; })) return;
    lock.unlock();
    const std::map<std::string, long> images = slots.offered();
    lock.lock();
    if (ended) return;
    for (const std::string& sensorId : dirty) {
      const auto found = sensors.find(sensorId);
      if (found == sensors.end() || !found->second.plugged) continue;
      const auto count = images.find(sensorId);
      broadcastLocked(StreamMessage{
          false, sensorId,
          std::make_shared<const std::string>(
              "event: sensor\ndata: " +
              cardJson(sensorId, found->second, count == images.end() ? 0 : count->second) +
              "\n\n"),
          true});
    }
    dirty.clear();
    lastSent = std::chrono::steady_clock::now();
  }
}

void LiveHub::markChangedLocked(const std::string& sensorId) {
  const bool wake = dirty.empty();
  dirty.insert(sensorId);
  if (wake) cardsDue.notify_one();
}

void LiveHub::offerImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                         int xDpi, int yDpi) {
  if (sensorId == nullptr) return;
  slots.offer(sensorId, width, height, pixels, xDpi, yDpi);
}

void LiveHub::encodeLoop() {
  PendingImage pending;
  while (slots.take(&pending)) {
    auto frame = std::make_shared<Frame>();
    // Compressed once for every viewer (level 1, Up filter): a third of the
    // bytes of a stored image for each fetch, for about a millisecond here.
    if (!ktimg::encodePng(pending.image, ktimg::fastPng(pending.xDpi, pending.yDpi), &frame->png)
             .ok()) {
      continue;
    }
    frame->width = pending.image.width;
    frame->height = pending.image.height;
    frame->xDpi = pending.xDpi;
    frame->yDpi = pending.yDpi;
    frame->number = pending.number;
    frame->capturedAt = pending.capturedAt;
    // Measured here, on the live view's own thread, for the latest image
    // only: the capture threads never wait for it.
    const ktq::FingerQuality quality = ktq::measureQuality(
        pending.image.pixels.data(), pending.image.width, pending.image.height, pending.xDpi);
    frame->quality = quality.score;
    frame->qualityFlags = ktq::flagNames(quality.flags);
    frame->shownAt = epochMilliseconds();
    Json data = frameJson(*frame);
    data["sensor"] = pending.sensorId;
    StreamMessage message{true, pending.sensorId, streamText("image", data)};
    std::lock_guard<std::mutex> lock(mutex);
    if (ended) break;
    ++encodedImages;
    // An image may come before the main thread hears of its sensor's plug:
    // the sensor is known from here on, and listed once it is plugged.
    auto inserted = sensors.emplace(pending.sensorId, Sensor());
    if (inserted.second) arrivals.push_back(pending.sensorId);
    inserted.first->second.latest = std::move(frame);
    broadcastLocked(message);
    sentNotices += static_cast<long>(queues.size());
  }
}

static Json cardOf(const std::string& sensorId, const std::string& scannerId, bool plugged,
                   bool capturing, bool finger, long images, std::size_t saved,
                   const Frame* latest) {
  Json card{{"sensor", sensorId},     {"scanner", scannerId}, {"plugged", plugged},
            {"capturing", capturing}, {"finger", finger},     {"images", images},
            {"saved", saved}};
  card["latest"] = latest != nullptr ? frameJson(*latest) : Json(nullptr);
  return card;
}

std::string LiveHub::cardJson(const std::string& sensorId, const Sensor& sensor,
                              long images) const {
  return dump(cardOf(sensorId, sensor.scannerId, sensor.plugged, sensor.capturing, sensor.finger,
                     images, sensor.saved.size(), sensor.latest.get()));
}

std::string LiveHub::snapshotLocked(const std::map<std::string, long>& images) const {
  Json list = Json::array();
  for (const std::string& id : arrivals) {
    const Sensor& sensor = sensors.at(id);
    if (!sensor.plugged) continue;
    const auto count = images.find(id);
    list.push_back(cardOf(id, sensor.scannerId, sensor.plugged, sensor.capturing, sensor.finger,
                          count == images.end() ? 0 : count->second, sensor.saved.size(),
                          sensor.latest.get()));
  }
  Json run{{"version", info.version},
           {"simulated", simulated},
           {"filesPerSensor", info.filesPerSensor},
           {"outDir", info.outDir},
           {"fileFormat", info.fileFormat},
           {"ended", ended},
           {"endReason", endReason},
           {"maxUploadBytes", kMaxUploadBytes},
           {"maxUploadSide", kMaxUploadSide},
           {"encoded", encodedImages},
           {"notices", sentNotices}};
  return dump(Json{{"run", run}, {"sensors", list}});
}

void LiveHub::broadcastLocked(const StreamMessage& message) {
  for (const auto& queue : queues) queue->push(message);
}

// Tells every viewer the sensor's whole card again (or that it is gone).
void LiveHub::sensorChanged(const std::string& sensorId) {
  const std::map<std::string, long> images = slots.offered();
  std::lock_guard<std::mutex> lock(mutex);
  if (ended) return;
  const auto found = sensors.find(sensorId);
  if (found == sensors.end()) return;
  dirty.erase(sensorId);  // this card says it all
  std::shared_ptr<const std::string> text;
  const bool card = found->second.plugged;
  if (card) {
    const auto count = images.find(sensorId);
    const std::string card =
        cardJson(sensorId, found->second, count == images.end() ? 0 : count->second);
    text = std::make_shared<const std::string>("event: sensor\ndata: " + card + "\n\n");
  } else {
    text = streamText("unplug", Json{{"sensor", sensorId}});
  }
  broadcastLocked(StreamMessage{false, sensorId, text, card});
}

void LiveHub::updateSensor(const std::string& sensorId, const std::string& scannerId, bool plugged,
                           bool capturing) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto inserted = sensors.emplace(sensorId, Sensor());
    if (inserted.second) arrivals.push_back(sensorId);
    Sensor& sensor = inserted.first->second;
    const bool changed = inserted.second || sensor.plugged != plugged ||
                         sensor.capturing != capturing ||
                         (!scannerId.empty() && sensor.scannerId != scannerId);
    if (!changed) return;
    if (!scannerId.empty()) sensor.scannerId = scannerId;
    if (plugged != sensor.plugged) sensor.finger = false;  // a scanner comes and goes without one
    sensor.plugged = plugged;
    sensor.capturing = capturing;
  }
  sensorChanged(sensorId);
}

void LiveHub::fingerChanged(const std::string& sensorId, bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = sensors.find(sensorId);
    if (found == sensors.end() || found->second.finger == on) return;
    found->second.finger = on;
    markChangedLocked(sensorId);
  }
}

void LiveHub::imageSaved(const std::string& sensorId, const SavedCapture& file) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto inserted = sensors.emplace(sensorId, Sensor());
    if (inserted.second) arrivals.push_back(sensorId);
    inserted.first->second.saved.push_back(file);
    markChangedLocked(sensorId);
  }
}

void LiveHub::end(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (ended) return;
    ended = true;
    endReason = reason;
    dirty.clear();
    cardsDue.notify_all();
    // Whatever the session told last, nothing captures once the run is over.
    for (auto& entry : sensors) {
      if (!entry.second.capturing) continue;
      entry.second.capturing = false;
      entry.second.finger = false;
      if (!entry.second.plugged) continue;
      broadcastLocked(StreamMessage{
          false, entry.first,
          std::make_shared<const std::string>(
              "event: sensor\ndata: " + cardJson(entry.first, entry.second, 0) + "\n\n"),
          true});
    }
    broadcastLocked(
        StreamMessage{false, std::string(), streamText("end", Json{{"reason", reason}})});
    for (const auto& queue : queues) queue->close(true);
  }
  slots.stop();
  if (encoder.joinable()) encoder.join();
  if (cardSender.joinable()) cardSender.join();
}

std::shared_ptr<ClientQueue> LiveHub::subscribe(std::string* snapshot) {
  const std::map<std::string, long> images = slots.offered();
  std::lock_guard<std::mutex> lock(mutex);
  if (queues.size() >= kMaxViewers) return nullptr;
  auto queue = std::make_shared<ClientQueue>(kViewerQueueLength);
  *snapshot = "event: snapshot\ndata: " + snapshotLocked(images) + "\n\n";
  if (ended) {
    *snapshot += *streamText("end", Json{{"reason", endReason}});
    queue->close(false);
  } else {
    queues.push_back(queue);
  }
  return queue;
}

void LiveHub::unsubscribe(const std::shared_ptr<ClientQueue>& queue) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = queues.begin(); it != queues.end(); ++it) {
    if (*it == queue) {
      queues.erase(it);
      break;
    }
  }
}

std::string LiveHub::stateJson() {
  const std::map<std::string, long> images = slots.offered();
  std::lock_guard<std::mutex> lock(mutex);
  return snapshotLocked(images);
}

std::shared_ptr<const Frame> LiveHub::latest(const std::string& sensorId) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = sensors.find(sensorId);
  return found == sensors.end() ? nullptr : found->second.latest;
}

bool LiveHub::savedFile(const std::string& sensorId, int number, SavedCapture* file) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = sensors.find(sensorId);
  if (found == sensors.end() || number < 1 ||
      static_cast<std::size_t>(number) > found->second.saved.size()) {
    return false;
  }
  *file = found->second.saved[static_cast<std::size_t>(number) - 1];
  return true;
}

std::string LiveHub::scannerOf(const std::string& sensorId) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = sensors.find(sensorId);
  return found == sensors.end() || !found->second.plugged ? std::string() : found->second.scannerId;
}

LiveHub::Counters LiveHub::counters() const {
  Counters counts;
  counts.offered = slots.offeredTotal();
  counts.skipped = slots.skipped();
  std::lock_guard<std::mutex> lock(mutex);
  counts.encoded = encodedImages;
  counts.sent = sentNotices;
  return counts;
}

std::size_t LiveHub::viewers() const {
  std::lock_guard<std::mutex> lock(mutex);
  return queues.size();
}

}  // namespace ktcap::live
