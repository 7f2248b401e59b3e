// Routed per-sensor operations through the shipped plug-in, as a host calls
// them: getScannerId and an unsupported operation with 1 to 127 sensors
// attached. The list is searched newest first, so the oldest sensor is the
// last one found; its lookup is the worst case. The floor is what any routed
// operation must do at least: take one uncontended lock and compare one
// sensor ID.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "benchmarks.h"
#include "ktsim.h"
#include "support.h"

namespace kt {
namespace bench {

std::string names::routing(const std::string& operation, const std::string& which, int sensors) {
  return "routing/" + operation + "/" + which + "/" + std::to_string(sensors);
}

namespace {

enum class Operation { kGetScannerId, kUnsupported };
enum class Which { kOldest, kNewest };

void routed(benchmark::State& state, Operation operation, Which which, int sensors) {
  KtCaptureBase* cap = nullptr;
  Status ready = plugin(&cap);
  if (ready.ok()) ready = initializeWithScanners(cap, sensors, 300, 400);
  if (!ready.ok()) {
    state.SkipWithError(ready.message().c_str());
    return;
  }
  const std::string sensorId = sensorIdOf(benchScannerId(which == Which::kOldest ? 1 : sensors));
  const char* id = sensorId.c_str();
  const char* scannerId = nullptr;
  const std::int32_t expected =
      operation == Operation::kGetScannerId ? CAP_OK : CAP_ERR_NOT_SUPPORTED;
  const std::int32_t first = operation == Operation::kGetScannerId
                                 ? cap->getScannerId(id, &scannerId)
                                 : cap->unsupportedOp07(id);
  if (first != expected) {
    cap->finalize();
    state.SkipWithError("the sensor cannot be reached by its ID");
    return;
  }
  if (operation == Operation::kGetScannerId) {
    for (auto _ : state) benchmark::DoNotOptimize(cap->getScannerId(id, &scannerId));
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(cap->unsupportedOp07(id));
  }
  cap->finalize();
  ktsim_reset();
  state.counters["sensors"] = sensors;
}

void routingFloor(benchmark::State& state) {
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, nullptr);
  char listed[16] = "Supr000001";
  const char* wanted = "Supr000001";
  benchmark::DoNotOptimize(&listed[0]);
  benchmark::DoNotOptimize(wanted);
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    benchmark::DoNotOptimize(std::strcmp(listed, wanted));
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}

}  // namespace

void registerRoutingBenchmarks() {
  const bool quick = options().quick;
  auto tune = [quick](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kNanosecond);
    if (quick) {
      b->Iterations(2000);
    } else {
      b->MinTime(0.2)->Repetitions(3);
    }
  };
  tune(benchmark::RegisterBenchmark(names::kRoutingFloor, routingFloor));
  for (int sensors : kRoutingSensors) {
    tune(benchmark::RegisterBenchmark(
        names::routing("getScannerId", "oldest", sensors).c_str(), [sensors](benchmark::State& s) {
          routed(s, Operation::kGetScannerId, Which::kOldest, sensors);
        }));
    tune(benchmark::RegisterBenchmark(names::routing("unsupportedOp07", "oldest", sensors).c_str(),
                                      [sensors](benchmark::State& s) {
                                        routed(s, Operation::kUnsupported, Which::kOldest, sensors);
                                      }));
    tune(benchmark::RegisterBenchmark(
        names::routing("getScannerId", "newest", sensors).c_str(), [sensors](benchmark::State& s) {
          routed(s, Operation::kGetScannerId, Which::kNewest, sensors);
        }));
  }
}

}  // namespace bench
}  // namespace kt
