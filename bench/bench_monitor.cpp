// One hot-plug monitor pass against the number of attached scanners. Uses
// ktcapture_core directly, with a platform seam whose pauses return at once
// and note the time: the monitor's 5 s wait then passes in microseconds, so
// its passes follow each other back to back, and one pass is the time
// between the return of the last pause of one wait and the first pause of
// the next. Between those two points the monitor does nothing but its pass.
//
// The first pass, which creates every sensor and sends the plug events, is
// timed separately: from the call of initialize to the last plug event.
//
// The physical limit: the fewest vendor queries that detect the same
// arrivals and departures, made directly (one count query and one handle
// query per index: the handles of all indices tell which listed scanners
// are gone). Shown beside it, to tell where the time goes: the sequence the
// monitor makes, made directly (for departures it asks the handles from
// index 0 on again for every listed sensor, until it finds its own).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "ktsim.h"
#include "service/KtCaptureSuprema.h"
#include "support.h"
#include "testing/TestEnv.h"

namespace kt {
namespace bench {

std::string names::monitor(int scanners) { return "monitor/pass/" + std::to_string(scanners); }

namespace {

// A seam whose pauses do not sleep and time the passes between them. At
// the first pause of each wait it also reads the simulator's count of
// handle queries, outside the timed span, so every pass is known with its
// own number of queries.
class PassClock : public test::TestEnv {
 public:
  struct Pass {
    double ms;
    long handleQueries;
  };
  void pauseFor(Pause&, unsigned, const std::atomic<bool>&, bool) override {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    ++pauseCount;
    if ((pauseCount - 1) % kMonitorSteps == 0) {
      const long queries = ktsim_calls(KTSIM_UFS_GetScannerHandle);
      if (pauseCount == 1) {
        firstPauseTime = now;
      } else {
        timedPasses.push_back({std::chrono::duration<double, std::milli>(now - lastReturn).count(),
                               queries - lastQueries});
      }
      lastQueries = queries;
    }
    lastReturn = Clock::now();
  }
  std::size_t passes() {
    std::lock_guard<std::mutex> lock(mutex);
    return timedPasses.size();
  }
  std::vector<Pass> takePasses() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Pass> taken;
    taken.swap(timedPasses);
    return taken;
  }
  Clock::time_point firstPause() {
    std::lock_guard<std::mutex> lock(mutex);
    return firstPauseTime;
  }
  void restart() {
    std::lock_guard<std::mutex> lock(mutex);
    pauseCount = 0;
    timedPasses.clear();
  }

 private:
  std::mutex mutex;
  long pauseCount = 0;
  long lastQueries = 0;
  Clock::time_point firstPauseTime;
  Clock::time_point lastReturn;
  std::vector<Pass> timedPasses;
};

// The fewest queries that detect arrivals and departures: the count and
// one handle per index.
double minimalPassMs(const Vendor& v) {
  const Clock::time_point start = Clock::now();
  int count = 0;
  if (v.getScannerNumber(&count) == 0) {
    for (int index = 0; index < count; ++index) {
      void* handle = nullptr;
      v.getScannerHandle(index, &handle);
      benchmark::DoNotOptimize(handle);
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The monitor's own query sequence for an unchanged set of scanners.
// `handles` has room for every scanner, so nothing is allocated meanwhile.
double sameQueriesMs(const Vendor& v, std::vector<void*>& handles) {
  const Clock::time_point start = Clock::now();
  int count = 0;
  if (v.getScannerNumber(&count) == 0 && static_cast<std::size_t>(count) <= handles.size()) {
    for (int index = 0; index < count; ++index) v.getScannerHandle(index, &handles[index]);
    for (int listed = count - 1; listed >= 0; --listed) {  // newest first
      for (int index = 0; index < count; ++index) {
        void* handle = nullptr;
        if (v.getScannerHandle(index, &handle) == 0 && handle == handles[listed]) break;
      }
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Passes after the first that are left out: caches and branch predictors
// settle.
constexpr std::size_t kSettlingPasses = 5;

void monitorPass(benchmark::State& state, int scanners) {
  const Vendor* v = nullptr;
  const Status found = vendor(&v);
  if (!found.ok()) {
    state.SkipWithError(found.message().c_str());
    return;
  }
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 3;
  const std::size_t passesPerRound = quick ? 20 : 200;

  PassClock clock;
  test::ScopedEnv scoped(&clock);
  ktsim_reset();
  for (int n = 1; n <= scanners; ++n) ktsim_attach(benchScannerId(n).c_str(), 300, 400, 500);

  std::vector<double> passes, queries, firstToPlug, firstPass;
  std::vector<double> minimal, same, ratiosMinimal, ratiosSame;  // one per round
  std::vector<void*> handles(static_cast<std::size_t>(scanners));
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      KtCaptureSuprema* service = KtCaptureSuprema::create();
      if (service == nullptr) {
        state.SkipWithError("out of memory");
        return;
      }
      clock.restart();
      serviceEvents().clear();
      const Clock::time_point start = Clock::now();
      if (service->initialize(&onServiceStatus) != CAP_OK) {
        delete service;
        state.SkipWithError("initialize failed");
        return;
      }
      // The passes after the first; the first kSettlingPasses of them are
      // not counted.
      const bool ok = waitUntil([&] { return clock.passes() >= kSettlingPasses + passesPerRound; },
                                std::chrono::seconds(30));
      service->finalize();
      delete service;
      if (!ok || serviceEvents().plugs.load() != scanners) {
        state.SkipWithError("the monitor did not make its passes within the deadline");
        return;
      }
      const std::vector<PassClock::Pass> taken = clock.takePasses();
      std::vector<double> roundPasses;
      for (std::size_t i = kSettlingPasses; i < taken.size(); ++i) {
        roundPasses.push_back(taken[i].ms);
        queries.push_back(static_cast<double>(taken[i].handleQueries));
      }
      passes.insert(passes.end(), roundPasses.begin(), roundPasses.end());
      firstToPlug.push_back(
          std::chrono::duration<double, std::milli>(serviceEvents().lastPlug - start).count());
      firstPass.push_back(
          std::chrono::duration<double, std::milli>(clock.firstPause() - start).count());
      // The limits right after the monitor's passes, as many of them; the
      // ratios are taken round by round, each against its own limits.
      std::vector<double> roundMinimal, roundSame;
      for (std::size_t i = 0; i < passesPerRound; ++i) {
        roundMinimal.push_back(minimalPassMs(*v));
        roundSame.push_back(sameQueriesMs(*v, handles));
      }
      const double roundPass = spread(roundPasses).median;
      minimal.push_back(spread(roundMinimal).median);
      same.push_back(spread(roundSame).median);
      ratiosMinimal.push_back(roundPass / minimal.back());
      ratiosSame.push_back(roundPass / same.back());
    }
    std::vector<double> copy = passes;
    state.SetIterationTime(1e-3 * spread(copy).median);
  }

  ktsim_reset();

  const Spread pass = spread(passes);
  state.counters["scanners"] = scanners;
  state.counters["passes"] = static_cast<double>(passes.size());
  state.counters["median_ms"] = pass.median;
  state.counters["max_ms"] = pass.max;
  state.counters["minimal_ms"] = spread(minimal).median;
  state.counters["same_queries_ms"] = spread(same).median;
  state.counters["ratio_minimal"] = spread(ratiosMinimal).median;
  state.counters["ratio_same"] = spread(ratiosSame).median;
  const Spread perPass = spread(queries);
  state.counters["handle_queries_per_pass"] = perPass.median;
  state.counters["handle_queries_min"] = perPass.min;
  state.counters["handle_queries_max"] = perPass.max;
  state.counters["first_pass_ms"] = spread(firstPass).median;
  state.counters["init_to_last_plug_ms"] = spread(firstToPlug).median;
}

}  // namespace

void registerMonitorBenchmarks() {
  for (int scanners : kMonitorScanners) {
    benchmark::RegisterBenchmark(names::monitor(scanners).c_str(),
                                 [scanners](benchmark::State& s) { monitorPass(s, scanners); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace bench
}  // namespace kt
