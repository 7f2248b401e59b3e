// benchmarks.h - the benchmarks of kt-bench: their names, which the written
// report looks up, and the functions that register them.
#ifndef KT_BENCH_BENCHMARKS_H
#define KT_BENCH_BENCHMARKS_H

#include <string>

namespace kt {
namespace bench {

namespace names {
// 1. Binder call against a direct call.
constexpr const char* kBinderIsFingerOn = "binder/UFS_IsFingerOn";
constexpr const char* kBinderGetScannerNumber = "binder/UFS_GetScannerNumber";
// 2. Routed operations: "<routing prefix>/<operation>/<sensor>/<sensors>".
constexpr const char* kRoutingFloor = "routing/floor";
std::string routing(const std::string& operation, const std::string& which, int sensors);
// 3. Capture throughput per image size.
std::string capture(int width, int height);
// 4. Latencies.
constexpr const char* kStopLatency = "latency/stopCapture";
constexpr const char* kFinalizeLatency = "latency/finalize";
// 5. Monitor pass per number of scanners.
std::string monitor(int scanners);
// 6. Resident memory per image size.
std::string memory(int width, int height);
}  // namespace names

// The sensor counts of the routing benchmark and the scanner counts of the
// monitor benchmark.
constexpr int kRoutingSensors[] = {1, 8, 64, 127};
constexpr int kMonitorScanners[] = {1, 8, 32, 64, 127};
// The image sizes of the throughput and memory benchmarks.
struct Size {
  int width;
  int height;
};
constexpr Size kImageSizes[] = {{300, 400}, {1000, 1000}};
// Image counts at which the memory benchmark reads the resident size.
long memoryEarlyImages();
long memoryLateImages();

void registerBinderBenchmarks();
void registerRoutingBenchmarks();
void registerCaptureBenchmarks();
void registerLatencyBenchmarks();
void registerMonitorBenchmarks();

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_BENCHMARKS_H
