// Device events: how soon a scanner plugged in or pulled out reaches the
// host once the system announces it, and what listening costs a monitor
// with nothing plugged in. Uses ktcapture_core directly, with the platform
// seam replaced where the benchmark must send the events itself.
//
// Event to host: the test seam's device watch (testing/TestEnv.h) stands in
// for udev or Windows' notifications; its event reaches the monitor exactly
// as theirs does (the sink, on the sender's thread). Each plug: a random 60
// to 160 ms after the last event (the system's events are not in step with
// the monitor), a scanner is attached in the simulator and the event sent;
// the time from the event to the plug callback counts; the unplug likewise.
// The physical limit is what a host of its own would write: a thread that
// waits for the same event and then asks the SDK directly (count, one
// handle per index, the new scanner's ID) and calls back. Plug-in and that
// thread alternate in rounds, each first in every other round. Today's
// figure, the poll alone (no device events), is measured too in a full run:
// a few plugs, each waiting for the next 5 s pass.
//
// Idle CPU: the real platform (the system's own watch: udev's monitor and
// its listening thread on Linux), an initialized service with no scanner,
// the CPU time of the whole process over a span, against the same with
// the watch unavailable (the monitor as it was before device events);
// alternated rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "platform/Env.h"
#include "service/KtCaptureSuprema.h"
#include "support.h"
#include "testing/TestEnv.h"

namespace kt {
namespace bench {

namespace {

// When the last plug or unplug reached a host, in Clock ticks, and how many.
std::atomic<long> gPlugs{0};
std::atomic<long> gUnplugs{0};
std::atomic<Clock::rep> gLastHostEvent{0};

void onDeviceStatus(const char*, std::int32_t event) {
  if (event != CAP_EVENT_SENSOR_PLUG && event != CAP_EVENT_SENSOR_UNPLUG) return;
  gLastHostEvent = Clock::now().time_since_epoch().count();
  ++(event == CAP_EVENT_SENSOR_PLUG ? gPlugs : gUnplugs);
}

double msSince(Clock::time_point from) {
  const Clock::time_point at{Clock::duration(gLastHostEvent.load())};
  return std::chrono::duration<double, std::milli>(at - from).count();
}

// The 95th percentile (nearest rank) of samples that get sorted.
double percentile95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t rank = (samples.size() * 95 + 99) / 100;
  return samples[std::max<std::size_t>(rank, 1) - 1];
}

// A host's own listener: on each event, the SDK asked directly, and the
// host called for every scanner that came or went.
class DirectListener {
 public:
  explicit DirectListener(const Vendor& sdk) : vendor(sdk) {
    thread = std::thread([this] { listen(); });
  }
  ~DirectListener() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = true;
    }
    changed.notify_one();
    thread.join();
  }
  void deviceEvent() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending = true;
    }
    changed.notify_one();
  }

 private:
  void listen() {
    std::vector<void*> known, seen;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return pending || ending; });
        if (ending) return;
        pending = false;
      }
      int count = 0;
      if (vendor.getScannerNumber(&count) != 0) continue;
      seen.clear();
      for (int index = 0; index < count; ++index) {
        void* handle = nullptr;
        if (vendor.getScannerHandle(index, &handle) != 0) continue;
        seen.push_back(handle);
        if (std::find(known.begin(), known.end(), handle) == known.end()) {
          char id[40] = {};
          vendor.getScannerID(handle, id);
          onDeviceStatus(id, CAP_EVENT_SENSOR_PLUG);
        }
      }
      for (void* handle : known) {
        if (std::find(seen.begin(), seen.end(), handle) == seen.end()) {
          onDeviceStatus("", CAP_EVENT_SENSOR_UNPLUG);
        }
      }
      known.swap(seen);
    }
  }

  const Vendor& vendor;
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // guarded by mutex
  bool ending = false;   // guarded by mutex
  std::thread thread;
};

// Plugs and unplugs `times` scanners, each announced by `announce`; appends
// each one's event-to-host time in ms. False when a host event does not
// come within 10 s.
template <typename Announce>
bool plugAndUnplug(int times, std::mt19937& random, Announce announce, std::vector<double>* plug,
                   std::vector<double>* unplug) {
  std::uniform_int_distribution<int> gapMs(60, 160);
  for (int i = 0; i < times; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    const long plugs = gPlugs.load();
    KtSimHandle handle = ktsim_attach(benchScannerId(1).c_str(), 16, 16, 500);
    const Clock::time_point plugged = Clock::now();
    announce();
    if (!waitUntil([&] { return gPlugs.load() > plugs; }, std::chrono::seconds(10),
                   std::chrono::microseconds(20))) {
      return false;
    }
    plug->push_back(msSince(plugged));
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    const long unplugs = gUnplugs.load();
    ktsim_detach(handle);
    const Clock::time_point unplugged = Clock::now();
    announce();
    if (!waitUntil([&] { return gUnplugs.load() > unplugs; }, std::chrono::seconds(10),
                   std::chrono::microseconds(20))) {
      return false;
    }
    unplug->push_back(msSince(unplugged));
  }
  return true;
}

// A service on the seam in force, initialized; nullptr on failure.
KtCaptureSuprema* startService() {
  KtCaptureSuprema* service = KtCaptureSuprema::create();
  if (service == nullptr) return nullptr;
  if (service->initialize(&onDeviceStatus) != CAP_OK) {
    delete service;
    return nullptr;
  }
  return service;
}

void eventToHost(benchmark::State& state) {
  const Vendor* v = nullptr;
  const Status found = vendor(&v);
  if (!found.ok()) {
    state.SkipWithError(found.message().c_str());
    return;
  }
  ktsim_reset();
  const bool quick = options().quick;
  const int rounds = quick ? 2 : 6;
  const int perRound = quick ? 3 : 20;
  const int pollPlugs = quick ? 0 : 4;
  std::mt19937 random(4242);
  std::vector<double> pluginPlug, pluginUnplug, directPlug, directUnplug, pollPlug, pollUnplug;
  bool ok = true;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int round = 0; round < rounds && ok; ++round) {
      for (int half = 0; half < 2 && ok; ++half) {
        if ((half == 0) == (round % 2 == 0)) {
          test::TestEnv seam;
          test::ScopedEnv scoped(&seam);
          KtCaptureSuprema* service = startService();
          ok = service != nullptr &&
               waitUntil([&] { return seam.watchesLive == 1; }, std::chrono::seconds(10)) &&
               plugAndUnplug(
                   perRound, random, [&] { seam.sendDeviceEvent(); }, &pluginPlug, &pluginUnplug);
          delete service;
        } else {
          DirectListener direct(*v);
          ok = plugAndUnplug(
              perRound, random, [&] { direct.deviceEvent(); }, &directPlug, &directUnplug);
        }
      }
    }
    if (ok && pollPlugs > 0) {
      // Today: no device events, the poll alone.
      test::TestEnv seam;
      seam.failWatch = true;
      test::ScopedEnv scoped(&seam);
      KtCaptureSuprema* service = startService();
      ok = service != nullptr && plugAndUnplug(
                                     pollPlugs, random, [] {}, &pollPlug, &pollUnplug);
      delete service;
    }
    state.SetIterationTime(seconds(start, Clock::now()));
  }
  ktsim_reset();
  if (!ok) {
    state.SkipWithError("a plug or unplug did not reach the host within 10 s");
    return;
  }
  std::vector<double> plugin = pluginPlug, direct = directPlug, poll = pollPlug;
  plugin.insert(plugin.end(), pluginUnplug.begin(), pluginUnplug.end());
  direct.insert(direct.end(), directUnplug.begin(), directUnplug.end());
  poll.insert(poll.end(), pollUnplug.begin(), pollUnplug.end());
  state.counters["events"] = static_cast<double>(plugin.size());
  state.counters["rounds"] = rounds;
  state.counters["p95_ms"] = percentile95(plugin);
  state.counters["plug_p95_ms"] = percentile95(pluginPlug);
  state.counters["unplug_p95_ms"] = percentile95(pluginUnplug);
  state.counters["median_ms"] = spread(plugin).median;
  state.counters["max_ms"] = spread(plugin).max;
  state.counters["direct_p95_ms"] = percentile95(direct);
  state.counters["direct_median_ms"] = spread(direct).median;
  state.counters["poll_events"] = static_cast<double>(poll.size());
  state.counters["poll_median_ms"] = poll.empty() ? 0 : spread(poll).median;
  state.counters["poll_max_ms"] = poll.empty() ? 0 : spread(poll).max;
}

// The real platform with its device watch unavailable: the monitor as it
// was before it heard device events.
class WithoutDeviceEvents final : public EnvWrapper {
 public:
  WithoutDeviceEvents() : EnvWrapper(defaultEnv()) {}
  DeviceWatch* watchDevices(std::uint16_t, DeviceEventSink*) override { return nullptr; }
};

// CPU seconds of the whole process per second, over `span`, with an
// initialized service and no scanner; -1 when it does not initialize.
double idleCpuPerSecond(std::chrono::milliseconds span) {
  KtCaptureSuprema* service = startService();
  if (service == nullptr) return -1;
  // Past the first pass and the watch's start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double cpuBefore = processCpuSeconds();
  const Clock::time_point before = Clock::now();
  std::this_thread::sleep_for(span);
  const double cpu = processCpuSeconds() - cpuBefore;
  const double elapsed = seconds(before, Clock::now());
  delete service;
  return cpu / elapsed;
}

void idleCpu(benchmark::State& state) {
  ktsim_reset();
  const bool quick = options().quick;
  const int rounds = quick ? 2 : 6;
  const auto span = std::chrono::milliseconds(quick ? 300 : 3000);
  std::vector<double> with, without, ratios;
  bool ok = true;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int round = 0; round < rounds && ok; ++round) {
      double listening = 0, polling = 0;
      for (int half = 0; half < 2 && ok; ++half) {
        if ((half == 0) == (round % 2 == 0)) {
          listening = idleCpuPerSecond(span);  // the real platform, device events included
          ok = listening >= 0;
        } else {
          WithoutDeviceEvents seam;
          test::ScopedEnv scoped(&seam);
          polling = idleCpuPerSecond(span);
          ok = polling >= 0;
        }
      }
      with.push_back(listening * 1e6);
      without.push_back(polling * 1e6);
      if (polling > 0) ratios.push_back(listening / polling);
    }
    state.SetIterationTime(seconds(start, Clock::now()));
  }
  ktsim_reset();
  if (!ok) {
    state.SkipWithError("the service did not initialize");
    return;
  }
  state.counters["rounds"] = rounds;
  state.counters["span_s"] = std::chrono::duration<double>(span).count();
  state.counters["with_us_per_s"] = spread(with).median;
  state.counters["without_us_per_s"] = spread(without).median;
  const Spread r = spread(ratios);
  state.counters["ratio"] = ratios.empty() ? 0 : r.median;
  state.counters["ratio_min"] = r.min;
  state.counters["ratio_max"] = r.max;
}

}  // namespace

void registerDeviceEventBenchmarks() {
  benchmark::RegisterBenchmark(names::kDeviceEventToHost, eventToHost)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names::kDeviceEventIdleCpu, idleCpu)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace kt
