// Capture throughput and resident memory through the shipped plug-in, with
// the simulator in its zero-delay automatic mode (every capture succeeds at
// once, the finger reads as lifted at once, no per-call delay).
//
// The physical limit is a raw loop on a thread of its own that makes the
// same vendor calls directly (set parameter once; then capture, buffer
// info, allocate, read, finger poll until off, clear, free) and calls the
// same host callbacks, which read every pixel. What is left between the two
// is the plug-in's own cost per image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "ktsim.h"
#include "support.h"

namespace kt {
namespace bench {

std::string names::capture(int width, int height) {
  return "capture/" + std::to_string(width) + "x" + std::to_string(height);
}
std::string names::memory(int width, int height) {
  return "memory/" + std::to_string(width) + "x" + std::to_string(height);
}

long memoryEarlyImages() { return 100; }
long memoryLateImages() { return options().quick ? 1000 : 10000; }

namespace {

// Images taken before the clock starts: the simulator renders its four
// placements of a scanner on the first captures.
constexpr long kWarmUpImages = 8;
constexpr int kParameter = 201;

// The raw loop: what a host would do with the SDK alone, the same calls in
// the same order as the plug-in's capture loop. The callbacks come in as
// values, as the plug-in gets them.
__attribute__((noinline)) void rawCaptureLoop(const Vendor& v, void* handle, const char* sensorId,
                                              StatusCallback status, ImageCallback image,
                                              const std::atomic<bool>& running) {
  int zero = 0;
  v.setParameter(handle, kParameter, &zero);
  while (running.load()) {
    if (v.captureSingleImage(handle) != 0) continue;
    int width = 0, height = 0, resolution = 0;
    v.getCaptureImageBufferInfo(handle, &width, &height, &resolution);
    auto* pixels = static_cast<unsigned char*>(
        std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
    if (pixels == nullptr) break;
    v.getCaptureImageBuffer(handle, pixels);
    status(sensorId, CAP_EVENT_FINGER_DOWN);
    image(sensorId, width, height, pixels, resolution, resolution);
    while (running.load()) {
      int fingerOn = 1;
      if (v.isFingerOn(handle, &fingerOn) != 0 || fingerOn == 0) break;
    }
    status(sensorId, CAP_EVENT_FINGER_UP);
    std::free(pixels);
    v.clearCaptureImageBuffer(handle);
  }
}

// One capture session, through the plug-in or the raw loop: start, stop.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool start(std::string* why) = 0;
  virtual void stop() = 0;
};

class PluginSession : public Session {
 public:
  PluginSession(KtCaptureBase* cap, std::string sensorId) : cap_(cap), sensorId_(sensorId) {}
  bool start(std::string* why) override {
    serviceEvents().clear();
    const std::int32_t init = cap_->initialize(&onServiceStatus);
    if (init != CAP_OK) {
      *why = "initialize returned " + std::to_string(init);
      return false;
    }
    if (!waitUntil([] { return serviceEvents().plugs.load() >= 1; })) {
      *why = "the scanner was not plugged within 10 s";
      cap_->finalize();
      return false;
    }
    const std::int32_t started =
        cap_->startCapture(sensorId_.c_str(), &onFingerStatus, &onImage, 0);
    if (started != CAP_OK) {
      *why = "startCapture returned " + std::to_string(started);
      cap_->finalize();
      return false;
    }
    return true;
  }
  void stop() override {
    cap_->stopCapture(sensorId_.c_str());
    cap_->finalize();
  }

 private:
  KtCaptureBase* cap_;
  std::string sensorId_;
};

class RawSession : public Session {
 public:
  RawSession(const Vendor& v, void* handle, std::string sensorId)
      : v_(v), handle_(handle), sensorId_(sensorId) {}
  bool start(std::string*) override {
    running_ = true;
    thread_ = std::thread([this] {
      rawCaptureLoop(v_, handle_, sensorId_.c_str(), &onFingerStatus, &onImage, running_);
    });
    return true;
  }
  void stop() override {
    running_ = false;
    v_.abortCapturing(handle_);
    thread_.join();
  }

 private:
  const Vendor& v_;
  void* handle_;
  std::string sensorId_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

struct Rate {
  double imagesPerSecond = 0;
  double bytesPerSecond = 0;
};

// Runs a session, warms it up, then counts what reaches the image callback
// during `duration` seconds.
bool measureRate(Session& session, double duration, Rate* rate, std::string* why) {
  CaptureEvents& events = captureEvents();
  events.clear();
  if (!session.start(why)) return false;
  if (!waitUntil([&] { return events.images.load() >= kWarmUpImages; })) {
    session.stop();
    *why = "no images within 10 s";
    return false;
  }
  const Clock::time_point start = Clock::now();
  const long images = events.images.load();
  const std::uint64_t bytes = events.bytes.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(duration));
  const Clock::time_point end = Clock::now();
  const long imagesAfter = events.images.load();
  const std::uint64_t bytesAfter = events.bytes.load();
  session.stop();
  const double elapsed = seconds(start, end);
  rate->imagesPerSecond = static_cast<double>(imagesAfter - images) / elapsed;
  rate->bytesPerSecond = static_cast<double>(bytesAfter - bytes) / elapsed;
  return true;
}

// The simulator with one scanner of this size in zero-delay automatic mode.
void* zeroDelayScanner(int width, int height) {
  ktsim_reset();
  void* handle = ktsim_attach(benchScannerId(1).c_str(), width, height, 500);
  ktsim_set_auto(0, 0);
  return handle;
}

void throughput(benchmark::State& state, int width, int height) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  std::string why;
  const bool quick = options().quick;
  // Many short rounds: the load of other processes changes from moment to
  // moment, and each round's two halves should see the same load.
  const int rounds = quick ? 1 : 15;
  const double duration = quick ? 0.05 : 0.12;
  void* handle = zeroDelayScanner(width, height);
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  PluginSession viaPlugin(cap, sensorId);
  RawSession raw(*v, handle, sensorId);
  std::vector<double> pluginImages, rawImages, pluginBytes, rawBytes, ratios;
  double spent = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Each goes first in every other round, so neither gains from its place.
      Rate p, r;
      const bool pluginFirst = round % 2 == 0;
      const bool ok =
          pluginFirst
              ? measureRate(viaPlugin, duration, &p, &why) && measureRate(raw, duration, &r, &why)
              : measureRate(raw, duration, &r, &why) && measureRate(viaPlugin, duration, &p, &why);
      if (!ok) {
        state.SkipWithError(why.c_str());
        ktsim_reset();
        return;
      }
      pluginImages.push_back(p.imagesPerSecond);
      pluginBytes.push_back(p.bytesPerSecond);
      rawImages.push_back(r.imagesPerSecond);
      rawBytes.push_back(r.bytesPerSecond);
      ratios.push_back(p.imagesPerSecond / r.imagesPerSecond);
      spent += 2 * duration;
    }
    state.SetIterationTime(spent);
  }
  ktsim_reset();
  // The ratio is the median of the rounds' own ratios: the two halves of a
  // round ran moments apart, on the same machine state.
  state.counters["plugin_images_per_s"] = spread(pluginImages).median;
  state.counters["raw_images_per_s"] = spread(rawImages).median;
  state.counters["plugin_MB_per_s"] = spread(pluginBytes).median / 1e6;
  state.counters["raw_MB_per_s"] = spread(rawBytes).median / 1e6;
  const Spread ratio = spread(ratios);
  state.counters["ratio"] = ratio.median;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_max"] = ratio.max;
  state.counters["rounds"] = rounds;
  state.counters["seconds_each"] = duration;
}

// Resident size after the early and after the late image count, read in
// the image callback of exactly those images.
bool measureResident(Session& session, long long* early, long long* late, std::string* why) {
  CaptureEvents& events = captureEvents();
  events.clear();
  std::atomic<long long> earlyBytes{-1}, lateBytes{-1};
  const long earlyImages = memoryEarlyImages();
  const long lateImages = memoryLateImages();
  events.afterImage = [&](long image) {
    if (image == earlyImages) earlyBytes = residentBytes();
    if (image == lateImages) lateBytes = residentBytes();
  };
  if (!session.start(why)) {
    events.afterImage = nullptr;
    return false;
  }
  const bool done = waitUntil([&] { return lateBytes.load() >= 0; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(1));
  session.stop();
  events.afterImage = nullptr;
  if (!done) {
    *why = "the late image count was not reached within 60 s";
    return false;
  }
  *early = earlyBytes.load();
  *late = lateBytes.load();
  return true;
}

void resident(benchmark::State& state, int width, int height) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  std::string why;
  void* handle = zeroDelayScanner(width, height);
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  PluginSession viaPlugin(cap, sensorId);
  RawSession raw(*v, handle, sensorId);
  long long pluginEarly = 0, pluginLate = 0, rawEarly = 0, rawLate = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!measureResident(viaPlugin, &pluginEarly, &pluginLate, &why) ||
        !measureResident(raw, &rawEarly, &rawLate, &why)) {
      state.SkipWithError(why.c_str());
      ktsim_reset();
      return;
    }
    state.SetIterationTime(seconds(start, Clock::now()));
  }
  ktsim_reset();
  state.counters["early_images"] = static_cast<double>(memoryEarlyImages());
  state.counters["late_images"] = static_cast<double>(memoryLateImages());
  state.counters["plugin_rss_early"] = static_cast<double>(pluginEarly);
  state.counters["plugin_rss_late"] = static_cast<double>(pluginLate);
  state.counters["plugin_growth"] = static_cast<double>(pluginLate - pluginEarly);
  state.counters["raw_rss_early"] = static_cast<double>(rawEarly);
  state.counters["raw_rss_late"] = static_cast<double>(rawLate);
  state.counters["raw_growth"] = static_cast<double>(rawLate - rawEarly);
}

}  // namespace

void registerCaptureBenchmarks() {
  for (const Size& size : kImageSizes) {
    const int w = size.width, h = size.height;
    benchmark::RegisterBenchmark(names::capture(w, h).c_str(),
                                 [w, h](benchmark::State& s) { throughput(s, w, h); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Size& size : kImageSizes) {
    const int w = size.width, h = size.height;
    benchmark::RegisterBenchmark(names::memory(w, h).c_str(),
                                 [w, h](benchmark::State& s) { resident(s, w, h); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace bench
}  // namespace kt
