// The binder's call path: a call through a SupremaInter entry after its
// first lookup, against a call through a plain function pointer that dlsym
// gave for the same simulator function. Uses ktcapture_core directly, with
// the test platform seam installed to count lookups and allocations.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "alloc_counter.h"
#include "benchmarks.h"
#include "ktsim.h"
#include "scanner/SupremaInter.h"
#include "support.h"
#include "testing/TestEnv.h"

namespace kt {
namespace bench {

namespace {

// Calls per timed batch; the two kinds of call alternate batch by batch, so
// both see the same machine state.
constexpr int kBatch = 256;
// Calls in the window in which lookups and allocations are counted.
constexpr long kCountedCalls = 100000;

template <typename Call>
double timeBatch(Call call) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(call());
  return seconds(start, Clock::now());
}

// Runs `direct` and `viaBinder` in alternating batches and reports both
// costs per call and their ratio, then counts what kCountedCalls calls
// through the binder look up and allocate.
template <typename Direct, typename ViaBinder>
void pairedCalls(benchmark::State& state, test::TestEnv& env, Direct direct, ViaBinder viaBinder) {
  double directSeconds = 0;
  double binderSeconds = 0;
  bool directFirst = true;
  for (auto _ : state) {
    double spent;
    if (directFirst) {
      spent = timeBatch(direct);
      directSeconds += spent;
      const double b = timeBatch(viaBinder);
      binderSeconds += b;
      spent += b;
    } else {
      spent = timeBatch(viaBinder);
      binderSeconds += spent;
      const double d = timeBatch(direct);
      directSeconds += d;
      spent += d;
    }
    directFirst = !directFirst;
    state.SetIterationTime(spent);
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;

  const long lookups = env.lookups.load();
  const long seamAllocations = env.allocations.load();
  const unsigned long allocations = allocationCount();
  for (long i = 0; i < kCountedCalls; ++i) benchmark::DoNotOptimize(viaBinder());
  const unsigned long allocationsAfter = allocationCount();

  state.counters["direct_ns"] = directSeconds * 1e9 / calls;
  state.counters["binder_ns"] = binderSeconds * 1e9 / calls;
  state.counters["ratio"] = binderSeconds / directSeconds;
  state.counters["counted_calls"] = static_cast<double>(kCountedCalls);
  state.counters["lookups"] = static_cast<double>(env.lookups.load() - lookups);
  state.counters["lookups_total"] = static_cast<double>(env.lookups.load());
  state.counters["seam_allocs"] = static_cast<double>(env.allocations.load() - seamAllocations);
  state.counters["process_allocs"] =
      allocationsCounted() ? static_cast<double>(allocationsAfter - allocations) : -1.0;
}

// The binder as the capture service sets it up, with its entry looked up by
// a first call; the simulator with one scanner and no delay.
struct BinderSetup {
  test::TestEnv env;
  test::ScopedEnv scoped{&env};
  SupremaInter* binder = nullptr;
  void* library = nullptr;
  KtSimHandle scanner = nullptr;

  bool open(benchmark::State& state) {
    ktsim_reset();
    scanner = ktsim_attach(benchScannerId(1).c_str(), 300, 400, 500);
    binder = new (std::nothrow) SupremaInter;
    if (binder == nullptr || !binder->setLibraryName("UFScannerC.dll") || !binder->load()) {
      state.SkipWithError("the binder cannot open UFScannerC.dll");
      return false;
    }
    library = dlopen("UFScannerC.dll", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      state.SkipWithError("dlopen of UFScannerC.dll failed");
      return false;
    }
    return true;
  }
  template <typename Fn>
  Fn symbol(const char* name) {
    void* address = dlsym(library, name);
    Fn function;
    std::memcpy(&function, &address, sizeof function);
    return function;
  }
  ~BinderSetup() {
    if (library != nullptr) dlclose(library);
    if (binder != nullptr) {
      binder->unload();
      delete binder;
    }
    ktsim_reset();
  }
};

void binderIsFingerOn(benchmark::State& state) {
  BinderSetup setup;
  if (!setup.open(state)) return;
  auto* direct = setup.symbol<UFS_IsFingerOnFn>("UFS_IsFingerOn");
  void* handle = setup.scanner;
  int fingerOn = 0;
  SupremaInter* binder = setup.binder;
  if (direct == nullptr || binder->UFS_IsFingerOn(handle, &fingerOn) != 0) {
    state.SkipWithError("UFS_IsFingerOn does not answer");
    return;
  }
  pairedCalls(
      state, setup.env, [&] { return direct(handle, &fingerOn); },
      [&] { return binder->UFS_IsFingerOn(handle, &fingerOn); });
}

void binderGetScannerNumber(benchmark::State& state) {
  BinderSetup setup;
  if (!setup.open(state)) return;
  auto* direct = setup.symbol<UFS_GetScannerNumberFn>("UFS_GetScannerNumber");
  int count = 0;
  SupremaInter* binder = setup.binder;
  if (direct == nullptr || binder->UFS_GetScannerNumber(&count) != 0 || count != 1) {
    state.SkipWithError("UFS_GetScannerNumber does not answer");
    return;
  }
  pairedCalls(
      state, setup.env, [&] { return direct(&count); },
      [&] { return binder->UFS_GetScannerNumber(&count); });
}

}  // namespace

void registerBinderBenchmarks() {
  const bool quick = options().quick;
  for (auto* b :
       {benchmark::RegisterBenchmark(names::kBinderIsFingerOn, binderIsFingerOn),
        benchmark::RegisterBenchmark(names::kBinderGetScannerNumber, binderGetScannerNumber)}) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (quick) {
      b->Iterations(20);
    } else {
      b->MinTime(0.4)->Repetitions(3);
    }
  }
}

}  // namespace bench
}  // namespace kt
