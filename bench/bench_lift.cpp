// How long after a lift the host hears finger-up, through the shipped
// plug-in, against a raw loop of our own that polls the same SDK back to
// back (the quickest any poll can notice the lift). The difference is what
// the plug-in's paced poll adds.
//
// One scanner in manual mode; the vendor's UFS_IsFingerOn takes 0 us or
// 1 ms. Each lift: the finger is placed, its image arrives, the finger rests
// for a random 3 to 7 ms (so the lift falls anywhere in the poll's pace),
// and is lifted; the time from the lift to the finger-up callback counts.
// Plug-in and raw loop alternate in rounds, each going first in every
// other round.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "support.h"

namespace kt {
namespace bench {

std::string names::lift(int fingerCallUs) { return "lift/" + std::to_string(fingerCallUs) + "us"; }

namespace {

// What the host callbacks of this benchmark saw.
std::atomic<long> gFingerDowns{0};
std::atomic<long> gFingerUps{0};
std::atomic<Clock::rep> gLastFingerUp{0};  // Clock ticks of the last finger-up

void onLiftStatus(const char*, std::int32_t event) {
  if (event == CAP_EVENT_FINGER_DOWN) {
    ++gFingerDowns;
  } else if (event == CAP_EVENT_FINGER_UP) {
    gLastFingerUp = Clock::now().time_since_epoch().count();
    ++gFingerUps;
  }
}

void onLiftImage(const char*, std::int32_t, std::int32_t, const unsigned char*, std::int32_t,
                 std::int32_t) {}

// The raw loop: capture, finger-down, poll back to back until the finger
// leaves, finger-up; until stopped.
class RawLoop {
 public:
  RawLoop(const Vendor& sdk, void* scanner) : vendor(sdk), handle(scanner) {}
  void start() {
    running = true;
    ended = false;
    thread = std::thread([this] {
      while (running.load()) {
        if (vendor.captureSingleImage(handle) != 0) continue;
        onLiftStatus("", CAP_EVENT_FINGER_DOWN);
        while (running.load()) {
          int fingerOn = 1;
          if (vendor.isFingerOn(handle, &fingerOn) != 0 || fingerOn == 0) break;
        }
        onLiftStatus("", CAP_EVENT_FINGER_UP);
      }
      ended = true;
    });
  }
  void stop() {
    running = false;
    // An abort reaches only a capture call that already waits: repeated
    // until the loop has seen the stop.
    while (!ended.load()) {
      vendor.abortCapturing(handle);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread.join();
  }

 private:
  const Vendor& vendor;
  void* handle;
  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};
  std::thread thread;
};

// Places and lifts the finger `lifts` times; appends each lift's latency
// in ms. False when an image or a finger-up does not come.
bool measureLifts(void* handle, int lifts, std::mt19937& random, std::vector<double>* out) {
  std::uniform_int_distribution<int> restUs(3000, 7000);
  for (int i = 0; i < lifts; ++i) {
    const long downs = gFingerDowns.load();
    ktsim_set_finger(handle, 1);
    if (!waitUntil([&] { return gFingerDowns.load() > downs; })) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(restUs(random)));
    const long ups = gFingerUps.load();
    const Clock::time_point lifted = Clock::now();
    ktsim_set_finger(handle, 0);
    if (!waitUntil([&] { return gFingerUps.load() > ups; }, std::chrono::seconds(10),
                   std::chrono::microseconds(20))) {
      return false;
    }
    const Clock::time_point up{Clock::duration(gLastFingerUp.load())};
    out->push_back(std::chrono::duration<double, std::milli>(up - lifted).count());
  }
  return true;
}

void liftLatency(benchmark::State& state, int fingerCallUs) {
  KtCaptureBase* cap = nullptr;
  const Vendor* v = nullptr;
  if (!pluginAndVendor(state, &cap, &v)) return;
  const Status initialized = initializeWithScanners(cap, 1, 300, 400);
  if (!initialized.ok()) {
    state.SkipWithError(initialized.message().c_str());
    return;
  }
  ktsim_set_delay_us(KTSIM_UFS_IsFingerOn, fingerCallUs);
  void* handle = ktsim_find(benchScannerId(1).c_str());
  const std::string sensorId = sensorIdOf(benchScannerId(1));
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 5;
  const int liftsPerRound = quick ? 3 : 40;
  std::mt19937 random(12345);
  RawLoop raw(*v, handle);
  std::vector<double> pluginMs, rawMs, addedMs;  // added: one per round
  bool ok = true;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (int round = 0; round < rounds && ok; ++round) {
      std::vector<double> p, r;
      for (int half = 0; half < 2 && ok; ++half) {
        if ((half == 0) == (round % 2 == 0)) {
          ok = cap->startCapture(sensorId.c_str(), &onLiftStatus, &onLiftImage, 0) == CAP_OK &&
               measureLifts(handle, liftsPerRound, random, &p);
          cap->stopCapture(sensorId.c_str());
        } else {
          raw.start();
          ok = measureLifts(handle, liftsPerRound, random, &r);
          raw.stop();
        }
      }
      if (!ok) break;
      pluginMs.insert(pluginMs.end(), p.begin(), p.end());
      rawMs.insert(rawMs.end(), r.begin(), r.end());
      addedMs.push_back(spread(p).median - spread(r).median);
    }
    state.SetIterationTime(seconds(start, Clock::now()));
  }
  cap->finalize();
  ktsim_reset();
  if (!ok) {
    state.SkipWithError("a finger-down or finger-up did not come within 10 s");
    return;
  }
  const Spread p = spread(pluginMs);
  const Spread r = spread(rawMs);
  const Spread added = spread(addedMs);
  state.counters["finger_call_us"] = fingerCallUs;
  state.counters["lifts"] = static_cast<double>(pluginMs.size());
  state.counters["rounds"] = rounds;
  state.counters["median_ms"] = p.median;
  state.counters["max_ms"] = p.max;
  state.counters["raw_median_ms"] = r.median;
  state.counters["raw_max_ms"] = r.max;
  state.counters["added_ms"] = p.median - r.median;
  state.counters["added_min_ms"] = added.min;
  state.counters["added_max_ms"] = added.max;
}

}  // namespace

void registerLiftBenchmarks() {
  for (int fingerCallUs : kFingerCallDelaysUs) {
    benchmark::RegisterBenchmark(
        names::lift(fingerCallUs).c_str(),
        [fingerCallUs](benchmark::State& s) { liftLatency(s, fingerCallUs); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace bench
}  // namespace kt
