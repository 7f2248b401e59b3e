// CPU time the process uses while fingers rest on capturing sensors, through
// the shipped plug-in. Every scanner has its finger placed before the
// capture starts, so each capture thread takes one image and then waits for
// the finger to leave, polling UFS_IsFingerOn; the vendor call takes 0 us
// (an SDK that answers from a cached state) or 1 ms (a USB round trip; the
// simulator sleeps, as a thread waiting for the bus does).
//
// Measured over a window in which the benchmark's own thread sleeps: the
// CPU time of the whole process (CLOCK_PROCESS_CPUTIME_ID) while the fingers
// rest, less the same window with the plug-in initialized and no capture
// (the idle baseline), per resting finger. Its limit: as many threads of
// our own, one per scanner, that take the image and then poll the same SDK
// at the plug-in's pace (no sooner than kFingerPollMicros after the last
// poll began), as a host would write it; the plug-in and the paced loop
// alternate within each round, each first in every other round. With one
// sensor, a loop that polls back to back (what the plug-in did before its
// poll was paced) is measured the same way, for comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "platform/Timings.h"
#include "support.h"

namespace kt {
namespace bench {

std::string names::resting(int fingerCallUs, int sensors) {
  return "resting/" + std::to_string(fingerCallUs) + "us/" + std::to_string(sensors);
}

namespace {

// Cores used by this process over `window` seconds of sleep; *polls gets the
// UFS_IsFingerOn calls made meanwhile.
double coresOver(double window, long* polls) {
  const long pollsBefore = ktsim_calls(KTSIM_UFS_IsFingerOn);
  const double cpuBefore = processCpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(window));
  const double cpuAfter = processCpuSeconds();
  const Clock::time_point end = Clock::now();
  *polls = ktsim_calls(KTSIM_UFS_IsFingerOn) - pollsBefore;
  return (cpuAfter - cpuBefore) / seconds(start, end);
}

// The loop before the pace: takes the image, then polls back to back until
// the finger leaves or `running` is cleared.
void backToBackPoll(const Vendor& v, void* handle, const std::atomic<bool>& running) {
  if (v.captureSingleImage(handle) != 0) return;
  while (running.load()) {
    int fingerOn = 1;
    if (v.isFingerOn(handle, &fingerOn) != 0 || fingerOn == 0) break;
  }
}

// A host's loop at the plug-in's pace: takes the image, then polls until the
// finger leaves or `running` is cleared, each poll no sooner than
// kFingerPollMicros after the one before began.
void pacedPoll(const Vendor& v, void* handle, const std::atomic<bool>& running) {
  if (v.captureSingleImage(handle) != 0) return;
  const auto pace = std::chrono::microseconds(kFingerPollMicros);
  while (running.load()) {
    const Clock::time_point begun = Clock::now();
    int fingerOn = 1;
    if (v.isFingerOn(handle, &fingerOn) != 0 || fingerOn == 0) break;
    std::this_thread::sleep_until(begun + pace);
  }
}

// Cores per finger of the paced loop on every scanner of `handles`, over
// `window`, less `idleCores`.
double pacedCoresPerFinger(const Vendor& v, const std::vector<void*>& handles, double window,
                           double idleCores) {
  std::atomic<bool> running{true};
  std::vector<std::thread> pollers;
  for (void* handle : handles)
    pollers.emplace_back([&v, handle, &running] { pacedPoll(v, handle, running); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  long polls = 0;
  const double cores = coresOver(window, &polls);
  running = false;
  for (std::thread& poller : pollers) poller.join();
  return (cores - idleCores) / static_cast<double>(handles.size());
}

void restingCpu(benchmark::State& state, int fingerCallUs, int sensors) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  std::string why;
  const Status initialized = initializeWithScanners(cap, sensors, 300, 400);
  if (!initialized.ok()) {
    state.SkipWithError(initialized.message().c_str());
    return;
  }
  ktsim_set_delay_us(KTSIM_UFS_IsFingerOn, fingerCallUs);
  std::vector<std::string> sensorIds;
  std::vector<void*> handles;
  for (int n = 1; n <= sensors; ++n) {
    handles.push_back(ktsim_find(benchScannerId(n).c_str()));
    ktsim_set_finger(handles.back(), 1);
    sensorIds.push_back(sensorIdOf(benchScannerId(n)));
  }
  void* first = ktsim_find(benchScannerId(1).c_str());

  const bool quick = options().quick;
  const int rounds = quick ? 1 : 9;
  const double window = quick ? 0.05 : 0.3;
  std::vector<double> idle, perFinger, pollsPerSecond, paced, ratios, backToBack;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < rounds && !failed; ++round) {
      long polls = 0;
      const double idleCores = coresOver(window, &polls);
      idle.push_back(idleCores);

      // The paced loop goes first in every other round.
      const bool pacedFirst = round % 2 == 1;
      double pacedCores = 0;
      if (pacedFirst) pacedCores = pacedCoresPerFinger(*v, handles, window, idleCores);

      CaptureEvents& events = captureEvents();
      events.clear();
      for (const std::string& id : sensorIds) {
        if (cap->startCapture(id.c_str(), &onFingerStatus, &onImage, 0) != CAP_OK) failed = true;
      }
      // Every finger has its image; the capture threads wait for it to leave.
      if (failed || !waitUntil([&] { return events.fingerDowns.load() >= sensors; })) {
        why = "not every sensor took its image";
        failed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const double restingCores = failed ? 0 : coresOver(window, &polls);
      for (const std::string& id : sensorIds) cap->stopCapture(id.c_str());
      if (failed) break;
      if (!pacedFirst) pacedCores = pacedCoresPerFinger(*v, handles, window, idleCores);
      const double pluginCores = (restingCores - idleCores) / sensors;
      perFinger.push_back(pluginCores);
      pollsPerSecond.push_back(static_cast<double>(polls) / window / sensors);
      paced.push_back(pacedCores);
      ratios.push_back(pluginCores / pacedCores);

      if (sensors == 1) {
        std::atomic<bool> running{true};
        std::thread poller([&] { backToBackPoll(*v, first, running); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double rawCores = coresOver(window, &polls);
        running = false;
        poller.join();
        backToBack.push_back(rawCores - idleCores);
      }
    }
    state.SetIterationTime(rounds * window * (sensors == 1 ? 4 : 3));
  }
  cap->finalize();
  ktsim_reset();
  if (failed) {
    state.SkipWithError(why.c_str());
    return;
  }
  const Spread finger = spread(perFinger);
  state.counters["finger_call_us"] = fingerCallUs;
  state.counters["sensors"] = sensors;
  state.counters["rounds"] = rounds;
  state.counters["seconds_each"] = window;
  state.counters["idle_cores"] = spread(idle).median;
  state.counters["cores_per_finger"] = finger.median;
  state.counters["cores_per_finger_min"] = finger.min;
  state.counters["cores_per_finger_max"] = finger.max;
  state.counters["polls_per_s"] = spread(pollsPerSecond).median;
  const Spread pacedLoop = spread(paced);
  state.counters["paced_cores_per_finger"] = pacedLoop.median;
  // The ratio is the median of the rounds' own: the two ran moments apart.
  const Spread ratio = spread(ratios);
  state.counters["ratio"] = ratio.median;
  state.counters["ratio_min"] = ratio.min;
  state.counters["ratio_max"] = ratio.max;
  if (!backToBack.empty()) {
    const Spread raw = spread(backToBack);
    state.counters["back_to_back_cores"] = raw.median;
    state.counters["back_to_back_cores_min"] = raw.min;
    state.counters["back_to_back_cores_max"] = raw.max;
  }
}

}  // namespace

void registerRestingBenchmarks() {
  for (int fingerCallUs : kFingerCallDelaysUs) {
    for (int sensors : kRestingSensors) {
      benchmark::RegisterBenchmark(
          names::resting(fingerCallUs, sensors).c_str(),
          [fingerCallUs, sensors](benchmark::State& s) { restingCpu(s, fingerCallUs, sensors); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace bench
}  // namespace kt
