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
// 3. Capture throughput per image size: zero-delay, and paced (the finger
// rests a few ms on every image).
std::string capture(int width, int height);
std::string capturePaced(int width, int height);
// The image buffer's clearing on its own, at a size that stays in cache.
std::string captureClearing(int width, int height);
// 4. Latencies: one sensor, then stopCapture and finalize with capturing
// sensors.
constexpr const char* kStopLatency = "latency/stopCapture";
constexpr const char* kFinalizeLatency = "latency/finalize";
std::string teardown(int sensors);
// 5. Monitor pass per number of scanners.
std::string monitor(int scanners);
// 6. Resident memory per image size.
std::string memory(int width, int height);
// 7. CPU while fingers rest, per vendor finger-call delay and sensor count.
std::string resting(int fingerCallUs, int sensors);
// 8. Lift to finger-up, per vendor finger-call delay.
std::string lift(int fingerCallUs);
// 9. CPU per image with the recording SDK against without.
constexpr const char* kRecordingCost = "recording/cpu_per_image";
// 10. kt-capture's writer: the PNG settings' sizes and times, and kt-capture
// against a bare write loop.
constexpr const char* kWriterSettings = "writer/png_settings";
constexpr const char* kWriterThroughput = "writer/kt-capture";
// 11. Records and quality: the measure's CPU per print, false retakes over
// good prints, kt-capture's lossless JPEG 2000 records against a bare loop.
constexpr const char* kQualityCost = "records/quality_cpu";
constexpr const char* kQualityFalseRetakes = "records/false_retakes";
constexpr const char* kRecordsThroughput = "records/kt-capture-j2k";
// 12. Device events: plug and unplug to the host after the system's event,
// and the CPU of a monitor with nothing plugged in, listening or not.
constexpr const char* kDeviceEventToHost = "device_events/event_to_host";
constexpr const char* kDeviceEventIdleCpu = "device_events/idle_cpu";
}  // namespace names

// The --min-quality the docs suggest, over which no good print may fall.
constexpr int kRecommendedMinQuality = 40;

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
// The paced capture's image size.
constexpr Size kPacedSize = {300, 400};
// The image size at which the buffer's clearing is shown on its own: 92 KB,
// small enough to stay in cache from one image to the next.
constexpr Size kClearingSize = {288, 320};
// Capturing sensors in the stopCapture and finalize benchmark.
constexpr int kTeardownSensors[] = {1, 16, 127};
// Delays of the vendor's UFS_IsFingerOn (0: an SDK that answers from a
// cached state; 1 ms: a USB round trip), and the resting sensor counts.
constexpr int kFingerCallDelaysUs[] = {0, 1000};
constexpr int kRestingSensors[] = {1, 16};
// Image counts at which the memory benchmark reads the resident size.
long memoryEarlyImages();
long memoryLateImages();

void registerBinderBenchmarks();
void registerRoutingBenchmarks();
void registerCaptureBenchmarks();
void registerLatencyBenchmarks();
void registerMonitorBenchmarks();
void registerRestingBenchmarks();
void registerLiftBenchmarks();
void registerRecordingBenchmarks();
void registerWriterBenchmarks();
void registerRecordsBenchmarks();
void registerDeviceEventBenchmarks();

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_BENCHMARKS_H
