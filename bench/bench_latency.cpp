// How long the host waits in stopCapture and in finalize, through the
// shipped plug-in.
//
// stopCapture: one scanner in manual mode with no finger, so the capture
// call waits inside the simulator; the stop is timed once the simulator
// counts the call as waiting. The physical limit: a thread of our own that
// waits in the same capture call, released by UFS_AbortCapturing and joined.
//
// finalize: one idle sensor; the stop is timed once the monitor has ended
// its first pass and sleeps in its 5 s wait. The physical limit: a thread of
// our own sleeping in a condition-variable wait and holding the system's
// device watch as the monitor does, woken and joined, followed by
// UFS_Uninit.
//
// teardown: 1, 16 or 127 sensors, every one capturing and waiting in the
// capture call. Timed: stopCapture of each in turn (a host that stops its
// captures one by one), and after a new start of them all, finalize.
// finalize's floor is its own order done by a raw loop with the same
// threads: a thread of our own in a condition-variable wait, holding the
// device watch (the monitor's), woken and joined, then for each capture thread in turn
// UFS_AbortCapturing and its join, then UFS_Uninit. Reported beside it: as
// many capture threads, every one aborted first and then every one joined.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "platform/Env.h"
#include "service/EntryPoints.h"
#include "support.h"

namespace kt {
namespace bench {

namespace {

// After the monitor's last vendor call of a pass it goes straight into its
// wait; this margin makes sure it is there.
constexpr auto kIntoTheWait = std::chrono::milliseconds(2);

int runs() { return options().quick ? 10 : 200; }

// A thread of our own that stands for the plug-in's monitor: it holds the
// system's device watch for the scanner maker's devices, as the monitor
// does where the system offers one (none elsewhere), and waits on a
// condition variable until stop() wakes it; it then ends the watch and
// returns, and stop() joins it.
class MonitorStandIn {
 public:
  MonitorStandIn()
      : thread([this] {
          DeviceWatch* watch =
              defaultEnv()->watchDevices(static_cast<std::uint16_t>(kVendorId), &sink);
          {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopping) changed.wait_for(lock, std::chrono::milliseconds(100));
          }
          delete watch;
        }) {}
  ~MonitorStandIn() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }

 private:
  struct NoEvents final : DeviceEventSink {
    void deviceEvent() override {}
  };
  NoEvents sink;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;  // guarded by mutex
  std::thread thread;     // started last, when the rest is ready
};

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool oneCaptureWaits() {
  return waitUntil([] { return ktsim_waiting_captures() == 1; }, std::chrono::seconds(5),
                   std::chrono::microseconds(20));
}

void report(benchmark::State& state, std::vector<double>& plugin, std::vector<double>& raw) {
  const Spread p = spread(plugin);
  const Spread r = spread(raw);
  state.counters["runs"] = static_cast<double>(plugin.size());
  state.counters["median_ms"] = p.median;
  state.counters["max_ms"] = p.max;
  state.counters["raw_median_ms"] = r.median;
  state.counters["raw_max_ms"] = r.max;
  state.counters["ratio"] = p.median / r.median;
}

void stopLatency(benchmark::State& state) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  Status ready = plugin(&cap);
  if (ready.ok()) ready = vendor(&v);
  if (ready.ok()) ready = initializeWithScanners(cap, 1, 300, 400);
  if (!ready.ok()) {
    state.SkipWithError(ready.message().c_str());
    return;
  }
  void* handle = ktsim_find(benchScannerId(1).c_str());
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  std::vector<double> pluginMs, rawMs;
  for (auto _ : state) {
    // Through the plug-in.
    if (cap->startCapture(sensorId.c_str(), &onFingerStatus, &onImage, 0) != CAP_OK) {
      state.SkipWithError("startCapture failed");
      break;
    }
    if (!oneCaptureWaits()) {
      cap->stopCapture(sensorId.c_str());
      state.SkipWithError("the capture call did not wait for a finger");
      break;
    }
    const Clock::time_point start = Clock::now();
    const std::int32_t stopped = cap->stopCapture(sensorId.c_str());
    const Clock::time_point end = Clock::now();
    if (stopped != CAP_OK) {
      state.SkipWithError("stopCapture failed");
      break;
    }
    pluginMs.push_back(milliseconds(start, end));
    state.SetIterationTime(seconds(start, end));

    // The same wait, released directly.
    std::thread waiter([&] { v->captureSingleImage(handle); });
    if (!oneCaptureWaits()) {
      v->abortCapturing(handle);
      waiter.join();
      state.SkipWithError("the raw capture call did not wait");
      break;
    }
    const Clock::time_point rawStart = Clock::now();
    v->abortCapturing(handle);
    waiter.join();
    rawMs.push_back(milliseconds(rawStart, Clock::now()));
  }
  cap->finalize();
  ktsim_reset();
  report(state, pluginMs, rawMs);
}

void finalizeLatency(benchmark::State& state) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  ktsim_reset();
  ktsim_attach(benchScannerId(1).c_str(), 300, 400, 500);
  std::vector<double> pluginMs, rawMs;
  for (auto _ : state) {
    // Through the plug-in: a pass ends with its departure query; then the
    // monitor waits.
    serviceEvents().clear();
    const long queries = ktsim_calls(KTSIM_UFS_GetScannerHandle);
    if (cap->initialize(&onServiceStatus) != CAP_OK) {
      state.SkipWithError("initialize failed");
      break;
    }
    if (!waitUntil([&] {
          return serviceEvents().plugs.load() >= 1 &&
                 ktsim_calls(KTSIM_UFS_GetScannerHandle) >= queries + 2;
        })) {
      cap->finalize();
      state.SkipWithError("the monitor's first pass did not end within 10 s");
      break;
    }
    std::this_thread::sleep_for(kIntoTheWait);
    const Clock::time_point start = Clock::now();
    const std::int32_t finalized = cap->finalize();
    const Clock::time_point end = Clock::now();
    if (finalized != CAP_OK) {
      state.SkipWithError("finalize failed");
      break;
    }
    pluginMs.push_back(milliseconds(start, end));
    state.SetIterationTime(seconds(start, end));

    // A waiting thread of our own (with the device watch, as the monitor
    // has) and the SDK's release.
    v->init();
    MonitorStandIn monitor;
    std::this_thread::sleep_for(kIntoTheWait);
    const Clock::time_point rawStart = Clock::now();
    monitor.stop();
    v->uninit();
    rawMs.push_back(milliseconds(rawStart, Clock::now()));
  }
  ktsim_reset();
  report(state, pluginMs, rawMs);
}

// Starts a capture on every sensor and waits until each capture call waits
// for a finger, and 2 ms more.
bool startAll(KtCaptureBase* cap, const std::vector<std::string>& sensorIds) {
  for (const std::string& id : sensorIds) {
    if (cap->startCapture(id.c_str(), &onFingerStatus, &onImage, 0) != CAP_OK) return false;
  }
  const int count = static_cast<int>(sensorIds.size());
  if (!waitUntil([&] { return ktsim_waiting_captures() == count; })) return false;
  std::this_thread::sleep_for(kIntoTheWait);
  return true;
}

// One run through the plug-in: the one-by-one stop (total and each call),
// then finalize. An error when a capture did not start or wait.
Status pluginTeardown(KtCaptureBase* cap, int sensors, std::vector<double>* stopAllMs,
                      std::vector<double>* stopEachMs, std::vector<double>* finalizeMs) {
  KT_RETURN_IF_ERROR(initializeWithScanners(cap, sensors, 300, 400));
  std::vector<std::string> ids;
  for (int n = 1; n <= sensors; ++n) ids.push_back(sensorIdOf(benchScannerId(n)));
  if (!startAll(cap, ids)) {
    cap->finalize();
    return Status::error("the captures did not all start and wait");
  }
  const Clock::time_point start = Clock::now();
  for (const std::string& id : ids) {
    const Clock::time_point before = Clock::now();
    cap->stopCapture(id.c_str());
    stopEachMs->push_back(milliseconds(before, Clock::now()));
  }
  stopAllMs->push_back(milliseconds(start, Clock::now()));
  if (!startAll(cap, ids)) {
    cap->finalize();
    return Status::error("the captures did not all start and wait again");
  }
  const Clock::time_point finalizeStart = Clock::now();
  cap->finalize();
  finalizeMs->push_back(milliseconds(finalizeStart, Clock::now()));
  return Status();
}

// Threads of our own in the capture call, all aborted, then all joined.
// With `likeFinalize`, finalize's own order instead: one more thread in a
// condition-variable wait, holding the device watch (the monitor's), woken
// and joined, then each capture thread aborted and joined in turn, and
// UFS_Uninit at the end.
bool rawTeardown(const Vendor& v, int sensors, bool likeFinalize, std::vector<double>* out) {
  std::vector<void*> handles;
  for (int n = 1; n <= sensors; ++n) handles.push_back(ktsim_find(benchScannerId(n).c_str()));
  std::vector<std::thread> waiters;
  for (void* handle : handles) waiters.emplace_back([&v, handle] { v.captureSingleImage(handle); });
  std::unique_ptr<MonitorStandIn> monitor;
  if (likeFinalize) {
    v.init();
    monitor = std::make_unique<MonitorStandIn>();
  }
  const bool waiting = waitUntil([&] { return ktsim_waiting_captures() == sensors; });
  if (waiting) std::this_thread::sleep_for(kIntoTheWait);
  const Clock::time_point start = Clock::now();
  if (likeFinalize) monitor->stop();
  if (likeFinalize) {
    for (std::size_t n = 0; n < handles.size(); ++n) {
      v.abortCapturing(handles[n]);
      waiters[n].join();
    }
    v.uninit();
  } else {
    for (void* handle : handles) v.abortCapturing(handle);
    for (std::thread& waiter : waiters) waiter.join();
  }
  out->push_back(milliseconds(start, Clock::now()));
  return waiting;
}

void teardown(benchmark::State& state, int sensors) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  const int runCount = options().quick ? 2 : (sensors > 16 ? 20 : sensors > 1 ? 60 : 150);
  std::vector<double> stopAll, stopEach, finalize, raw, rawLikeFinalize, finalizeRatios;
  std::string why;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int run = 0; run < runCount; ++run) {
      // Each goes first in every third run.
      bool ok = true;
      for (int part = 0; part < 3 && ok; ++part) {
        const int which = (run + part) % 3;
        if (which == 0) {
          const Status torn = pluginTeardown(cap, sensors, &stopAll, &stopEach, &finalize);
          ok = torn.ok();
          if (!ok) why = torn.message();
        } else {
          ok = rawTeardown(*v, sensors, which == 2, which == 2 ? &rawLikeFinalize : &raw);
          if (!ok) why = "the raw capture calls did not all wait";
        }
      }
      if (!ok) {
        ktsim_reset();
        state.SkipWithError(why.c_str());
        return;
      }
      finalizeRatios.push_back(finalize.back() / rawLikeFinalize.back());
    }
    state.SetIterationTime(seconds(start, Clock::now()));
  }
  ktsim_reset();
  const Spread f = spread(finalize);
  const Spread r = spread(raw);
  const Spread all = spread(stopAll);
  const Spread ratio = spread(finalizeRatios);
  state.counters["sensors"] = sensors;
  state.counters["runs"] = runCount;
  state.counters["finalize_median_ms"] = f.median;
  state.counters["finalize_max_ms"] = f.max;
  state.counters["stop_all_median_ms"] = all.median;
  state.counters["stop_all_max_ms"] = all.max;
  state.counters["stop_each_median_ms"] = spread(stopEach).median;
  state.counters["raw_median_ms"] = r.median;
  state.counters["raw_max_ms"] = r.max;
  const double likeFinalize = spread(rawLikeFinalize).median;
  state.counters["raw_like_finalize_median_ms"] = likeFinalize;
  state.counters["finalize_ratio"] = f.median / likeFinalize;
  state.counters["finalize_ratio_to_abort_all"] = f.median / r.median;
  state.counters["finalize_ratio_min"] = ratio.min;
  state.counters["finalize_ratio_max"] = ratio.max;
  state.counters["stop_all_ratio"] = all.median / r.median;
}

}  // namespace

std::string names::teardown(int sensors) { return "teardown/" + std::to_string(sensors); }

void registerLatencyBenchmarks() {
  for (auto* b : {benchmark::RegisterBenchmark(names::kStopLatency, stopLatency),
                  benchmark::RegisterBenchmark(names::kFinalizeLatency, finalizeLatency)}) {
    b->Iterations(runs())->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  for (int sensors : kTeardownSensors) {
    benchmark::RegisterBenchmark(names::teardown(sensors).c_str(),
                                 [sensors](benchmark::State& s) { teardown(s, sensors); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace bench
}  // namespace kt
