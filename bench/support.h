// support.h - what every benchmark of kt-bench shares: the run's options, the
// shipped plug-in loaded the way a host loads it, the simulator's entry
// points called directly (the physical limit the plug-in is measured
// against), waits with deadlines, clocks and memory figures.
#ifndef KT_BENCH_SUPPORT_H
#define KT_BENCH_SUPPORT_H

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Status.h"
#include "ktcapture/KtCaptureBase.h"
#include "testing/Deadline.h"
#include "testing/SensorId.h"

namespace benchmark {
class State;
}

namespace kt {
namespace bench {

using ktcap::Status;

using Clock = std::chrono::steady_clock;

// The run as the command line asked for it.
struct Options {
  bool quick = false;  // a few iterations of everything: checks that it runs
};
const Options& options();
void setOptions(const Options& options);

// Seconds between two time points, as a double.
inline double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Waits until `done` holds, polling every `step` (finer than the tests'
// default: a benchmark's waits are short); false once `deadline` has
// passed without it.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10),
                      std::chrono::microseconds step = std::chrono::microseconds(50)) {
  return test::waitUntil(done, deadline, step);
}

// ---------------------------------------------------------------------------
// The shipped plug-in, opened with dlopen like any host opens it.

// The plug-in's interface into *cap, or an error that says what failed.
Status plugin(KtCaptureBase** cap);

// The host's side of the service: counts plug and unplug events.
struct ServiceEvents {
  std::atomic<int> plugs{0};
  std::atomic<int> unplugs{0};
  Clock::time_point lastPlug;  // written by the monitor thread before plugs++
  void clear() {
    plugs = 0;
    unplugs = 0;
  }
};
ServiceEvents& serviceEvents();
// The StatusCallback given to initialize.
void onServiceStatus(const char* sensorId, std::int32_t event);

// The host's side of a capture: what the capture callbacks saw. The image
// callback sums every pixel (the host's work on an image), so the pixels
// are read as a host that copies or encodes them would.
struct CaptureEvents {
  std::atomic<long> images{0};
  std::atomic<long> fingerDowns{0};
  std::atomic<long> fingerUps{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> checksum{0};
  // Called on the capture thread after the image with this number (from 1)
  // has been counted; may be empty. Set while no capture runs.
  std::function<void(long image)> afterImage;
  void clear() {
    images = 0;
    fingerDowns = 0;
    fingerUps = 0;
    bytes = 0;
    checksum = 0;
    afterImage = nullptr;
  }
};
CaptureEvents& captureEvents();
void onFingerStatus(const char* sensorId, std::int32_t event);
void onImage(const char* sensorId, std::int32_t width, std::int32_t height,
             const unsigned char* pixels, std::int32_t xResolution, std::int32_t yResolution);

// The sensor ID the plug-in gives a scanner of this scanner ID.
using test::sensorIdOf;
// "BENCH-000001", "BENCH-000002", ...: six-digit tails keep sensor IDs apart.
std::string benchScannerId(int number);

// Attaches `count` simulated scanners (numbered from 1), initializes the
// plug-in and waits until every one has been plugged. An error, with the
// plug-in finalized again, when that fails.
Status initializeWithScanners(KtCaptureBase* cap, int count, int width, int height);

// ---------------------------------------------------------------------------
// The simulator's entry points, looked up once with dlsym and called through
// plain function pointers: no binder, no plug-in.
struct Vendor {
  int (*init)();
  int (*uninit)();
  int (*getScannerNumber)(int* count);
  int (*getScannerHandle)(int index, void** handle);
  int (*getScannerID)(void* handle, char* scannerId);
  int (*setParameter)(void* handle, int parameter, void* value);
  int (*captureSingleImage)(void* handle);
  int (*getCaptureImageBufferInfo)(void* handle, int* width, int* height, int* resolution);
  int (*getCaptureImageBuffer)(void* handle, unsigned char* pixels);
  int (*isFingerOn)(void* handle, int* fingerOn);
  int (*clearCaptureImageBuffer)(void* handle);
  int (*abortCapturing)(void* handle);
};
// The table into *v; an error when the library or an entry point is missing.
Status vendor(const Vendor** v);

// The shipped plug-in and the simulator's direct entry points, both or
// neither: false after marking the benchmark skipped with the reason.
bool pluginAndVendor(benchmark::State& state, KtCaptureBase** cap, const Vendor** v);

// ---------------------------------------------------------------------------
// Figures.

// Resident set size now, in bytes (from /proc/self/statm); -1 when unknown.
long long residentBytes();

// CPU time used so far by every thread of this process, in seconds
// (CLOCK_PROCESS_CPUTIME_ID).
double processCpuSeconds();

// CPU time used so far by the calling thread, in seconds
// (CLOCK_THREAD_CPUTIME_ID).
double threadCpuSeconds();

// User and system CPU time of every child process waited for so far, in
// seconds (RUSAGE_CHILDREN).
double childrenCpuSeconds();

// The first 4 CPUs this process may run on (fewer if it has fewer), their
// number in *count: the CPUs a benchmark pins itself and its children to.
cpu_set_t benchCpus(int* count);

// The first three fields of /proc/loadavg ("0.52 0.40 0.33"), or "unknown".
std::string loadAverage();

// ---------------------------------------------------------------------------
// kt-capture as a user runs it.

// One run's figures: images per second over its own summary's time from the
// first plug to the last file in place, and over the whole process (loading
// and the contact sheet included); CPU per image of the whole process.
struct KtCapturePace {
  double imagesPerSecond = 0;
  double wholeRunImagesPerSecond = 0;
  double cpuMicrosPerImage = 0;
};

// The build's kt-capture with `scanners` zero-delay simulated scanners
// (300x400 at 500 dpi), `count` images each into `folder`, `extraArgs` after
// the usual options, the process pinned to `cpus`.
Status runKtCapture(int scanners, int count, const std::vector<std::string>& extraArgs,
                    const std::string& folder, const cpu_set_t& cpus, KtCapturePace* pace);

// Median and maximum of a set of samples (which gets sorted).
struct Spread {
  double median = 0;
  double max = 0;
  double min = 0;
};
Spread spread(std::vector<double>& samples);

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_SUPPORT_H
