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
// (the idle baseline), per resting finger. With one sensor, a loop of our
// own that polls the same SDK back to back (what the plug-in did before its
// poll was paced) is measured the same way.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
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
  for (int n = 1; n <= sensors; ++n) {
    ktsim_set_finger(ktsim_find(benchScannerId(n).c_str()), 1);
    sensorIds.push_back(sensorIdOf(benchScannerId(n)));
  }
  void* first = ktsim_find(benchScannerId(1).c_str());

  const bool quick = options().quick;
  const int rounds = quick ? 1 : 5;
  const double window = quick ? 0.05 : 0.3;
  std::vector<double> idle, perFinger, pollsPerSecond, backToBack;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < rounds && !failed; ++round) {
      long polls = 0;
      const double idleCores = coresOver(window, &polls);
      idle.push_back(idleCores);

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
      perFinger.push_back((restingCores - idleCores) / sensors);
      pollsPerSecond.push_back(static_cast<double>(polls) / window / sensors);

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
    state.SetIterationTime(rounds * window * (sensors == 1 ? 3 : 2));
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
