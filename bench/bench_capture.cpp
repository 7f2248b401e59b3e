// Capture throughput and resident memory through the shipped plug-in.
//
// Zero-delay mode: the simulator's every capture succeeds at once, the
// finger reads as lifted at once, no per-call delay. The physical limit is a
// raw loop on a thread of its own that makes the same vendor calls directly
// (set parameter once; then capture, buffer info, allocate, read, finger
// poll until off, clear, free) and calls the same host callbacks, which read
// every pixel. What is left between the two is the plug-in's own cost per
// image, the clearing of the image buffer before each read among it; a
// second raw loop that clears its buffer too shows how much of it that is,
// and the clearing alone is timed as well.
//
// Paced mode: the finger rests kPacedOnMs on every image and is away
// kPacedOffMs, so each image includes the wait for the finger to leave,
// which zero-delay mode skips. The rate is then set by the finger; what is
// compared is the rate (a lift the plug-in missed would lose an image), the
// finger polls and the CPU time of the process per image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "support.h"

namespace kt {
namespace bench {

std::string names::capture(int width, int height) {
  return "capture/" + std::to_string(width) + "x" + std::to_string(height);
}
std::string names::capturePaced(int width, int height) {
  return "capture/paced/" + std::to_string(width) + "x" + std::to_string(height);
}
std::string names::captureClearing(int width, int height) {
  return "capture/clearing/" + std::to_string(width) + "x" + std::to_string(height);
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
// The paced mode's finger: on, then off, in ms.
constexpr int kPacedOnMs = 3;
constexpr int kPacedOffMs = 3;

// The raw loop: what a host would do with the SDK alone, the same calls in
// the same order as the plug-in's capture loop, with one image buffer kept
// while the size stays, as the plug-in keeps its own. The callbacks come in
// as values, as the plug-in gets them. With `clearBuffer` the buffer is
// cleared before each read, as the plug-in does.
__attribute__((noinline)) void rawCaptureLoop(const Vendor& v, void* handle, const char* sensorId,
                                              StatusCallback status, ImageCallback image,
                                              bool clearBuffer, const std::atomic<bool>& running) {
  int zero = 0;
  v.setParameter(handle, kParameter, &zero);
  unsigned char* pixels = nullptr;
  std::size_t pixelBytes = 0;
  while (running.load()) {
    if (v.captureSingleImage(handle) != 0) continue;
    int width = 0, height = 0, resolution = 0;
    v.getCaptureImageBufferInfo(handle, &width, &height, &resolution);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels == nullptr || bytes != pixelBytes) {
      std::free(pixels);
      pixels = static_cast<unsigned char*>(std::malloc(bytes));
      pixelBytes = bytes;
    }
    if (pixels == nullptr) break;
    if (clearBuffer) std::memset(pixels, 0, bytes);
    v.getCaptureImageBuffer(handle, pixels);
    status(sensorId, CAP_EVENT_FINGER_DOWN);
    image(sensorId, width, height, pixels, resolution, resolution);
    while (running.load()) {
      int fingerOn = 1;
      if (v.isFingerOn(handle, &fingerOn) != 0 || fingerOn == 0) break;
    }
    status(sensorId, CAP_EVENT_FINGER_UP);
    v.clearCaptureImageBuffer(handle);
  }
  std::free(pixels);
}

// One capture session, through the plug-in or the raw loop: start, stop.
class Session {
 public:
  virtual ~Session() = default;
  virtual Status start() = 0;
  virtual void stop() = 0;
};

class PluginSession : public Session {
 public:
  PluginSession(KtCaptureBase* plugin, std::string sensor) : cap(plugin), sensorId(sensor) {}
  Status start() override {
    serviceEvents().clear();
    const std::int32_t init = cap->initialize(&onServiceStatus);
    if (init != CAP_OK) {
      return Status::error("initialize returned " + std::to_string(init));
    }
    if (!waitUntil([] { return serviceEvents().plugs.load() >= 1; })) {
      Status failed = Status::error("the scanner was not plugged within 10 s");
      cap->finalize();
      return failed;
    }
    const std::int32_t started = cap->startCapture(sensorId.c_str(), &onFingerStatus, &onImage, 0);
    if (started != CAP_OK) {
      Status failed = Status::error("startCapture returned " + std::to_string(started));
      cap->finalize();
      return failed;
    }
    return Status();
  }
  void stop() override {
    cap->stopCapture(sensorId.c_str());
    cap->finalize();
  }

 private:
  KtCaptureBase* cap;
  std::string sensorId;
};

class RawSession : public Session {
 public:
  RawSession(const Vendor& sdk, void* scanner, std::string sensor, bool clearing = false)
      : vendor(sdk), handle(scanner), sensorId(sensor), clearBuffer(clearing) {}
  Status start() override {
    running = true;
    worker = std::thread([this] {
      rawCaptureLoop(vendor, handle, sensorId.c_str(), &onFingerStatus, &onImage, clearBuffer,
                     running);
    });
    return Status();
  }
  void stop() override {
    running = false;
    vendor.abortCapturing(handle);
    worker.join();
  }

 private:
  const Vendor& vendor;
  void* handle;
  std::string sensorId;
  bool clearBuffer;
  std::atomic<bool> running{false};
  std::thread worker;
};

struct Rate {
  double imagesPerSecond = 0;
  double bytesPerSecond = 0;
};

// Runs a session, warms it up, then counts what reaches the image callback
// during `duration` seconds.
Status measureRate(Session& session, double duration, Rate* rate) {
  CaptureEvents& events = captureEvents();
  events.clear();
  KT_RETURN_IF_ERROR(session.start());
  if (!waitUntil([&] { return events.images.load() >= kWarmUpImages; })) {
    session.stop();
    return Status::error("no images within 10 s");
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
  return Status();
}

// The simulator with one scanner of this size in zero-delay automatic mode.
void* zeroDelayScanner(int width, int height) {
  ktsim_reset();
  void* handle = ktsim_attach(benchScannerId(1).c_str(), width, height, 500);
  ktsim_set_auto(0, 0);
  return handle;
}

// Microseconds to clear an image buffer of this size, as the plug-in does
// before each read: allocate, clear, free; the median of many.
double clearingMicros(int width, int height) {
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const int count = options().quick ? 20 : 400;
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    auto* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (pixels == nullptr) break;
    const Clock::time_point start = Clock::now();
    std::memset(pixels, 0, size);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    micros.push_back(1e6 * seconds(start, Clock::now()));
    std::free(pixels);
  }
  return spread(micros).median;
}

void throughput(benchmark::State& state, int width, int height) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  const bool quick = options().quick;
  // Many short rounds: the load of other processes changes from moment to
  // moment, and a round's three parts should see the same load.
  const int rounds = quick ? 1 : 15;
  const double duration = quick ? 0.05 : 0.12;
  void* handle = zeroDelayScanner(width, height);
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  PluginSession viaPlugin(cap, sensorId);
  RawSession raw(*v, handle, sensorId);
  RawSession rawClearing(*v, handle, sensorId, true);
  Session* sessions[] = {&viaPlugin, &raw, &rawClearing};
  std::vector<double> images[3], bytes[3], ratios, clearingRatios, clearingCosts;
  double spent = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Each goes first in every third round, so none gains from its place.
      Rate rates[3];
      for (int part = 0; part < 3; ++part) {
        const int which = (round + part) % 3;
        const Status measured = measureRate(*sessions[which], duration, &rates[which]);
        if (!measured.ok()) {
          state.SkipWithError(measured.message().c_str());
          ktsim_reset();
          return;
        }
      }
      for (int which = 0; which < 3; ++which) {
        images[which].push_back(rates[which].imagesPerSecond);
        bytes[which].push_back(rates[which].bytesPerSecond);
      }
      ratios.push_back(rates[0].imagesPerSecond / rates[1].imagesPerSecond);
      clearingRatios.push_back(rates[0].imagesPerSecond / rates[2].imagesPerSecond);
      clearingCosts.push_back(rates[2].imagesPerSecond / rates[1].imagesPerSecond);
      spent += 3 * duration;
    }
    state.SetIterationTime(spent);
  }
  ktsim_reset();
  // The ratio is the median of the rounds' own ratios: the parts of a round
  // ran moments apart, on the same machine state.
  state.counters["plugin_images_per_s"] = spread(images[0]).median;
  state.counters["raw_images_per_s"] = spread(images[1]).median;
  state.counters["raw_clearing_images_per_s"] = spread(images[2]).median;
  state.counters["plugin_MB_per_s"] = spread(bytes[0]).median / 1e6;
  state.counters["raw_MB_per_s"] = spread(bytes[1]).median / 1e6;
  const Spread ratio = spread(ratios);
  state.counters["ratio"] = ratio.median;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_max"] = ratio.max;
  // The same work: the raw loop that clears its buffer, as the plug-in does.
  const Spread sameWork = spread(clearingRatios);
  state.counters["ratio_to_clearing_raw"] = sameWork.median;
  state.counters["ratio_to_clearing_raw_min"] = sameWork.min;
  state.counters["ratio_to_clearing_raw_max"] = sameWork.max;
  const Spread clearingCost = spread(clearingCosts);
  state.counters["clearing_raw_to_raw"] = clearingCost.median;
  state.counters["clearing_raw_to_raw_min"] = clearingCost.min;
  state.counters["clearing_raw_to_raw_max"] = clearingCost.max;
  state.counters["clear_us"] = clearingMicros(width, height);
  state.counters["rounds"] = rounds;
  state.counters["seconds_each"] = duration;
}

// Paced mode: one session's rate from the times of its images, and the
// polls and CPU time per image, over `duration` seconds in which this
// thread sleeps.
struct PacedFigures {
  double imagesPerSecond = 0;
  double pollsPerImage = 0;
  double cpuMicrosPerImage = 0;
};

Status measurePaced(Session& session, double duration, PacedFigures* out) {
  CaptureEvents& events = captureEvents();
  events.clear();
  // The time of each image by its number; later images are not timed.
  static std::atomic<Clock::rep> times[4096];
  events.afterImage = [](long image) {
    if (image < 4096) times[image] = Clock::now().time_since_epoch().count();
  };
  Status started = session.start();
  if (!started.ok()) {
    events.afterImage = nullptr;
    return started;
  }
  const bool warm = waitUntil([&] { return events.images.load() >= kWarmUpImages; });
  const long firstImage = events.images.load();
  const long pollsBefore = ktsim_calls(KTSIM_UFS_IsFingerOn);
  const double cpuBefore = processCpuSeconds();
  if (warm) {
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    // On a crowded machine the short quick-mode span can pass with fewer
    // than two images; the rate comes from the images' own times, so
    // waiting for a second one keeps the figure honest.
    waitUntil([&] { return events.images.load() >= firstImage + 2; });
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  const long polls = ktsim_calls(KTSIM_UFS_IsFingerOn) - pollsBefore;
  const long lastImage = events.images.load();
  session.stop();
  events.afterImage = nullptr;
  const long counted = lastImage - firstImage;
  if (!warm || counted < 2 || lastImage >= 4096) {
    return Status::error("the paced capture did not deliver its images");
  }
  const double span = std::chrono::duration<double>(
                          Clock::duration(times[lastImage].load() - times[firstImage].load()))
                          .count();
  out->imagesPerSecond = static_cast<double>(counted) / span;
  out->pollsPerImage = static_cast<double>(polls) / static_cast<double>(counted);
  out->cpuMicrosPerImage = 1e6 * cpu / static_cast<double>(counted);
  return Status();
}

void pacedThroughput(benchmark::State& state, int width, int height) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 5;
  const double duration = quick ? 0.1 : 0.5;
  ktsim_reset();
  void* handle = ktsim_attach(benchScannerId(1).c_str(), width, height, 500);
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  PluginSession viaPlugin(cap, sensorId);
  RawSession raw(*v, handle, sensorId);
  std::vector<double> images[2], polls[2], cpu[2], ratios;
  double spent = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      PacedFigures figures[2];
      for (int part = 0; part < 2; ++part) {
        const int which = (round + part) % 2;
        // The finger's cycle starts anew for each session.
        ktsim_set_auto(kPacedOnMs, kPacedOffMs);
        const Status measured = measurePaced(which == 0 ? static_cast<Session&>(viaPlugin) : raw,
                                             duration, &figures[which]);
        if (!measured.ok()) {
          state.SkipWithError(measured.message().c_str());
          ktsim_reset();
          return;
        }
      }
      for (int which = 0; which < 2; ++which) {
        images[which].push_back(figures[which].imagesPerSecond);
        polls[which].push_back(figures[which].pollsPerImage);
        cpu[which].push_back(figures[which].cpuMicrosPerImage);
      }
      ratios.push_back(figures[0].imagesPerSecond / figures[1].imagesPerSecond);
      spent += 2 * duration;
    }
    state.SetIterationTime(spent);
  }
  ktsim_reset();
  const Spread ratio = spread(ratios);
  state.counters["on_ms"] = kPacedOnMs;
  state.counters["off_ms"] = kPacedOffMs;
  state.counters["plugin_images_per_s"] = spread(images[0]).median;
  state.counters["raw_images_per_s"] = spread(images[1]).median;
  state.counters["ratio"] = ratio.median;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_max"] = ratio.max;
  state.counters["plugin_polls_per_image"] = spread(polls[0]).median;
  state.counters["raw_polls_per_image"] = spread(polls[1]).median;
  state.counters["plugin_cpu_us_per_image"] = spread(cpu[0]).median;
  state.counters["raw_cpu_us_per_image"] = spread(cpu[1]).median;
  state.counters["rounds"] = rounds;
  state.counters["seconds_each"] = duration;
}

// Resident size after the early and after the late image count, read in
// the image callback of exactly those images.
Status measureResident(Session& session, long long* early, long long* late) {
  CaptureEvents& events = captureEvents();
  events.clear();
  std::atomic<long long> earlyBytes{-1}, lateBytes{-1};
  const long earlyImages = memoryEarlyImages();
  const long lateImages = memoryLateImages();
  events.afterImage = [&](long image) {
    if (image == earlyImages) earlyBytes = residentBytes();
    if (image == lateImages) lateBytes = residentBytes();
  };
  Status started = session.start();
  if (!started.ok()) {
    events.afterImage = nullptr;
    return started;
  }
  const bool done = waitUntil([&] { return lateBytes.load() >= 0; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(1));
  session.stop();
  events.afterImage = nullptr;
  if (!done) {
    return Status::error("the late image count was not reached within 60 s");
  }
  *early = earlyBytes.load();
  *late = lateBytes.load();
  return Status();
}

void resident(benchmark::State& state, int width, int height) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  void* handle = zeroDelayScanner(width, height);
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  PluginSession viaPlugin(cap, sensorId);
  RawSession raw(*v, handle, sensorId);
  long long pluginEarly = 0, pluginLate = 0, rawEarly = 0, rawLate = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Status measured = measureResident(viaPlugin, &pluginEarly, &pluginLate);
    if (measured.ok()) measured = measureResident(raw, &rawEarly, &rawLate);
    if (!measured.ok()) {
      state.SkipWithError(measured.message().c_str());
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
  {
    // The same three loops; the report shows what the clearing costs.
    const int w = kClearingSize.width, h = kClearingSize.height;
    benchmark::RegisterBenchmark(names::captureClearing(w, h).c_str(),
                                 [w, h](benchmark::State& s) { throughput(s, w, h); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  {
    const int w = kPacedSize.width, h = kPacedSize.height;
    benchmark::RegisterBenchmark(names::capturePaced(w, h).c_str(),
                                 [w, h](benchmark::State& s) { pacedThroughput(s, w, h); })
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
