#include "support.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <type_traits>

#include "ktsim.h"
#include "scanner/VendorEntryPoints.h"
#include "testing/ChildProcess.h"

namespace kt {
namespace bench {

namespace {
Options gOptions;
}  // namespace

const Options& options() { return gOptions; }
void setOptions(const Options& options) { gOptions = options; }

// ---------------------------------------------------------------------------
// Plug-in

Status plugin(KtCaptureBase** out) {
  // Opened once and kept for the life of the process, as a host does.
  static std::string failure;
  static KtCaptureBase* const cap = []() -> KtCaptureBase* {
    void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = dlerror();
      failure = std::string("cannot open the plug-in: ") + (error != nullptr ? error : "?");
      return nullptr;
    }
    auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
    if (get == nullptr || get()[0] == nullptr) {
      failure = "the plug-in offers no capture plug-in";
      return nullptr;
    }
    return get()[0];
  }();
  *out = cap;
  return cap != nullptr ? Status() : Status::error(failure);
}

ServiceEvents& serviceEvents() {
  static ServiceEvents events;
  return events;
}

void onServiceStatus(const char*, std::int32_t event) {
  ServiceEvents& events = serviceEvents();
  if (event == CAP_EVENT_SENSOR_PLUG) {
    events.lastPlug = Clock::now();
    ++events.plugs;
  } else if (event == CAP_EVENT_SENSOR_UNPLUG) {
    ++events.unplugs;
  }
}

CaptureEvents& captureEvents() {
  static CaptureEvents events;
  return events;
}

void onFingerStatus(const char*, std::int32_t event) {
  CaptureEvents& events = captureEvents();
  if (event == CAP_EVENT_FINGER_DOWN) {
    events.fingerDowns.fetch_add(1, std::memory_order_relaxed);
  } else if (event == CAP_EVENT_FINGER_UP) {
    events.fingerUps.fetch_add(1, std::memory_order_relaxed);
  }
}

void onImage(const char*, std::int32_t width, std::int32_t height, const unsigned char* pixels,
             std::int32_t, std::int32_t) {
  CaptureEvents& events = captureEvents();
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Reads every pixel, eight at a time.
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, pixels + i, sizeof word);
    sum += word;
  }
  for (; i < size; ++i) sum += pixels[i];
  events.checksum.fetch_add(sum, std::memory_order_relaxed);
  events.bytes.fetch_add(size, std::memory_order_relaxed);
  const long image = events.images.fetch_add(1, std::memory_order_relaxed) + 1;
  if (events.afterImage) events.afterImage(image);
}

std::string benchScannerId(int number) {
  char id[32];
  std::snprintf(id, sizeof id, "BENCH-%06d", number);
  return id;
}

Status initializeWithScanners(KtCaptureBase* cap, int count, int width, int height) {
  ktsim_reset();
  for (int n = 1; n <= count; ++n) {
    if (ktsim_attach(benchScannerId(n).c_str(), width, height, 500) == nullptr) {
      return Status::error("the simulator refused a scanner");
    }
  }
  serviceEvents().clear();
  const std::int32_t result = cap->initialize(&onServiceStatus);
  if (result != CAP_OK) {
    return Status::error("initialize returned " + std::to_string(result));
  }
  if (!waitUntil([&] { return serviceEvents().plugs.load() >= count; })) {
    Status failed = Status::error("not every scanner was plugged within 10 s");
    cap->finalize();
    return failed;
  }
  return Status();
}

// ---------------------------------------------------------------------------
// Simulator

namespace {
// Looks the entry point at `position` up into `slot`, which must have its
// function type; clears *complete when the library lacks it.
template <int Position, typename Slot>
void bind(void* library, Slot* slot, bool* complete) {
  static_assert(std::is_same_v<Slot, typename kt::VendorFunction<Position>::Type>,
                "the slot has the entry point's type");
  void* symbol = dlsym(library, kt::kVendorEntryNames[Position]);
  if (symbol == nullptr) *complete = false;
  std::memcpy(slot, &symbol, sizeof *slot);
}
}  // namespace

Status vendor(const Vendor** v) {
  static std::string failure;
  static Vendor table;
  static const bool ready = [] {
    // The simulator is linked into kt-bench: opening it by its soname finds
    // the copy the plug-in uses too.
    void* library = dlopen("UFScannerC.dll", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      failure = "cannot open UFScannerC.dll";
      return false;
    }
    bool complete = true;
    bind<kt::kVendorInit>(library, &table.init, &complete);
    bind<kt::kVendorUninit>(library, &table.uninit, &complete);
    bind<kt::kVendorGetScannerNumber>(library, &table.getScannerNumber, &complete);
    bind<kt::kVendorGetScannerHandle>(library, &table.getScannerHandle, &complete);
    bind<kt::kVendorGetScannerID>(library, &table.getScannerID, &complete);
    bind<kt::kVendorSetParameter>(library, &table.setParameter, &complete);
    bind<kt::kVendorCaptureSingleImage>(library, &table.captureSingleImage, &complete);
    bind<kt::kVendorGetCaptureImageBufferInfo>(library, &table.getCaptureImageBufferInfo,
                                               &complete);
    bind<kt::kVendorGetCaptureImageBuffer>(library, &table.getCaptureImageBuffer, &complete);
    bind<kt::kVendorIsFingerOn>(library, &table.isFingerOn, &complete);
    bind<kt::kVendorClearCaptureImageBuffer>(library, &table.clearCaptureImageBuffer, &complete);
    bind<kt::kVendorAbortCapturing>(library, &table.abortCapturing, &complete);
    if (!complete) failure = "UFScannerC.dll lacks an entry point";
    return complete;
  }();
  *v = ready ? &table : nullptr;
  return ready ? Status() : Status::error(failure);
}

// ---------------------------------------------------------------------------
// Figures

long long residentBytes() {
  // Read with plain system calls: no allocation, so it can be called from a
  // capture callback without disturbing what it measures.
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return -1;
  return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

cpu_set_t benchCpus(int* count) {
  cpu_set_t allowed;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  *count = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  for (int cpu = 0; cpu < CPU_SETSIZE && *count < 4; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++*count;
    }
  }
  return chosen;
}

#ifndef KT_BENCH_KT_CAPTURE
#define KT_BENCH_KT_CAPTURE ""
#endif
Status runKtCapture(int scanners, int count, const std::vector<std::string>& extraArgs,
                    const std::string& folder, const cpu_set_t& cpus, KtCapturePace* pace) {
  kt::test::ChildOptions child;
  child.program = KT_BENCH_KT_CAPTURE;
  child.args = {
      "--scenario",   "scanners=" + std::to_string(scanners) + ";size=300x400;dpi=500;auto=0/0",
      "--count",      std::to_string(count),
      "--out",        folder,
      "--time-limit", "120"};
  child.args.insert(child.args.end(), extraArgs.begin(), extraArgs.end());
  child.env = {{"KTSIM_SCENARIO", std::nullopt}};
  child.inChild = [&cpus] { return sched_setaffinity(0, sizeof cpus, &cpus) == 0; };
  const double cpu0 = childrenCpuSeconds();
  const Clock::time_point start = Clock::now();
  const kt::test::ChildRun run = kt::test::runChild(child, std::chrono::minutes(3));
  const double wall = seconds(start, Clock::now());
  if (run.timedOut || run.exitCode != 0) {
    return Status::error("kt-capture: " + kt::test::describe(run) + ": " + run.err);
  }
  const int images = scanners * count;
  const std::string key = "first plug to last image  ";
  const std::size_t at = run.out.find(key);
  if (at == std::string::npos) {
    return Status::error("kt-capture printed no time to its last image: " + run.out);
  }
  pace->imagesPerSecond = images / std::atof(run.out.c_str() + at + key.size());
  pace->wholeRunImagesPerSecond = images / wall;
  pace->cpuMicrosPerImage = 1e6 * (childrenCpuSeconds() - cpu0) / images;
  return Status();
}

std::string loadAverage() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const int read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(file);
  if (read != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

Spread spread(std::vector<double>& samples) {
  Spread s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  s.max = samples.back();
  s.min = samples.front();
  return s;
}

bool pluginAndVendor(benchmark::State& state, KtCaptureBase** cap, const Vendor** v) {
  *v = nullptr;
  Status ready = plugin(cap);
  if (ready.ok()) ready = vendor(v);
  if (!ready.ok()) state.SkipWithError(ready.message().c_str());
  return ready.ok();
}

}  // namespace bench
}  // namespace kt
