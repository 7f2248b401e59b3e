#include "report.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "support.h"

namespace kt {
namespace bench {

namespace {

// Goals.
constexpr double kBinderRatioGoal = 1.15;
constexpr double kThroughputRatioGoal = 0.9;
constexpr double kLatencyMedianGoalMs = 5.0;
constexpr double kMonitorPassGoalMs = 1.0;
constexpr int kMonitorGoalScanners = 127;
constexpr double kMemoryGrowthGoalBytes = 1024.0 * 1024.0;

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string whole(double value) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string kib(double bytes) {
  if (std::isnan(bytes)) return "n/a";
  return fixed(bytes / 1024.0, 0) + " KiB";
}

std::string verdict(bool known, bool met) {
  if (!known) return "not run";
  // A quick run's figures come from a few iterations: no verdict.
  if (options().quick) return met ? "(yes)" : "(no)";
  return met ? "yes" : "**no**";
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

int affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

std::string kernel() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

class Doc {
 public:
  void line(const std::string& text = "") { out_ << text << "\n"; }
  void row(const std::vector<std::string>& cells) {
    out_ << "|";
    for (const std::string& cell : cells) out_ << " " << cell << " |";
    out_ << "\n";
  }
  void header(const std::vector<std::string>& cells) {
    row(cells);
    out_ << "|";
    for (std::size_t i = 0; i < cells.size(); ++i) out_ << " --- |";
    out_ << "\n";
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

namespace {

// The part of the document at `path` from the live view's first marker line
// to its last, markers included; "" when there is none.
std::string liveViewSection(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string old = text.str();
  const std::string begin = "<!-- live view: ";
  const std::string end = "<!-- end of the live view -->";
  const std::size_t from = old.find(begin);
  const std::size_t to = old.find(end, from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return std::string();
  return old.substr(from, to + end.size() - from);
}

}  // namespace

bool writeReport(const std::string& path, const Results& r, const RunInfo& info, std::string* why) {
  const bool quick = options().quick;
  Doc d;
  d.line("# Benchmarks");
  d.line();
  d.line("Written by `kt-bench` itself; the figures are not typed by hand. To measure again:");
  d.line();
  d.line("    " + info.command);
  d.line();
  d.line("- Date: " + today());
  d.line("- Machine: " + std::to_string(std::thread::hardware_concurrency()) +
         " cores (std::thread::hardware_concurrency), " + std::to_string(affinityCores()) +
         " usable by this process (nproc); " + cpuModel() + "; " + kernel());
  d.line("- Build: " KT_BENCH_BUILD_TYPE ", compiler " __VERSION__);
  d.line("- Mode: " +
         std::string(
             quick ? "**quick** (a few iterations each: shows that every "
                     "benchmark runs; the figures mean little and the verdicts are in brackets)"
                   : "full") +
         "; the whole run took " + fixed(info.elapsedSeconds, 1) + " s");
  d.line("- Load average (1, 5, 15 min) before the run: " + info.loadBefore + "; after: " +
         info.loadAfter + ". Other processes on the machine move the figures, the ratios less so.");
  d.line(
      "- Where it runs: benchmarks 2, 3, 4 and 6 load the shipped `libKtCaptureSuprema.so` with "
      "`dlopen` and drive it through `KtCaptureBase` as a host does; benchmarks 1 and 5 use "
      "`ktcapture_core` directly, with the platform seam (`kt::setEnvForTesting`) replaced to "
      "count lookups and allocations (1) and to time monitor passes (5). The simulated SDK "
      "`UFScannerC.dll` is linked into `kt-bench`, so the plug-in finds it by its soname.");
  d.line(
      "- A ratio compares the plug-in with its physical limit, measured in the same run: the "
      "same simulator work done directly, without the plug-in.");
  if (!r.errors().empty()) {
    d.line();
    d.line("**Benchmarks that failed:**");
    d.line();
    for (const std::string& error : r.errors()) d.line("- " + error);
  }
  d.line();

  // ---- Summary ----------------------------------------------------------
  d.line("## Summary");
  d.line();
  d.header({"#", "Measure", "Plug-in", "Physical limit", "Ratio", "Goal", "Met"});
  for (const char* name : {names::kBinderIsFingerOn, names::kBinderGetScannerNumber}) {
    const bool known = r.has(name);
    const double ratio = r.counter(name, "ratio");
    const bool noAlloc = r.counter(name, "process_allocs") == 0 &&
                         r.counter(name, "seam_allocs") == 0 && r.counter(name, "lookups") == 0;
    const std::string entry = std::string(name).substr(std::string("binder/").size());
    d.row({"1", "call through the binder entry `" + entry + "`",
           fixed(r.counter(name, "binder_ns"), 1) + " ns",
           fixed(r.counter(name, "direct_ns"), 1) + " ns (dlsym'd pointer)", fixed(ratio, 3),
           "<= 1.15, no allocation", verdict(known, ratio <= kBinderRatioGoal && noAlloc)});
  }
  {
    const std::string one = names::routing("getScannerId", "oldest", 1);
    const std::string most = names::routing("getScannerId", "oldest", 127);
    d.row({"2", "routed `getScannerId`, 127 sensors vs 1 (sensor found last)",
           fixed(r.realNs(most), 1) + " ns vs " + fixed(r.realNs(one), 1) + " ns",
           fixed(r.realNs(names::kRoutingFloor), 1) + " ns (lock + one compare)",
           fixed(r.realNs(most) / r.realNs(one), 2) + " (127 vs 1)", "reported", "-"});
  }
  for (const Size& size : kImageSizes) {
    const std::string name = names::capture(size.width, size.height);
    const double ratio = r.counter(name, "ratio");
    d.row({"3",
           "capture throughput " + std::to_string(size.width) + "x" + std::to_string(size.height),
           whole(r.counter(name, "plugin_images_per_s")) + " img/s, " +
               fixed(r.counter(name, "plugin_MB_per_s"), 0) + " MB/s",
           whole(r.counter(name, "raw_images_per_s")) + " img/s, " +
               fixed(r.counter(name, "raw_MB_per_s"), 0) + " MB/s (raw loop)",
           fixed(ratio, 3), ">= 0.9", verdict(r.has(name), ratio >= kThroughputRatioGoal)});
  }
  for (const char* name : {names::kStopLatency, names::kFinalizeLatency}) {
    const double median = r.counter(name, "median_ms");
    const bool stop = std::string(name) == names::kStopLatency;
    d.row({"4",
           stop ? "`stopCapture` while the capture call waits for a finger"
                : "`finalize` with the monitor in its wait",
           "median " + fixed(median, 3) + " ms, max " + fixed(r.counter(name, "max_ms"), 3) + " ms",
           "median " + fixed(r.counter(name, "raw_median_ms"), 3) + " ms" +
               (stop ? " (abort + join)" : " (wake + join + UFS_Uninit)"),
           fixed(r.counter(name, "ratio"), 2), "median < 5 ms",
           verdict(r.has(name), median < kLatencyMedianGoalMs)});
  }
  {
    const std::string name = names::monitor(kMonitorGoalScanners);
    const double median = r.counter(name, "median_ms");
    d.row({"5", "one monitor pass, 127 scanners",
           "median " + fixed(median, 3) + " ms, max " + fixed(r.counter(name, "max_ms"), 3) + " ms",
           fixed(r.counter(name, "minimal_ms"), 3) + " ms (count + one query per index)",
           fixed(r.counter(name, "ratio_minimal"), 1), "< 1 ms",
           verdict(r.has(name), median < kMonitorPassGoalMs)});
  }
  for (const Size& size : kImageSizes) {
    const std::string name = names::memory(size.width, size.height);
    const double growth = r.counter(name, "plugin_growth");
    d.row({"6",
           "resident size growth, image " + whole(r.counter(name, "early_images")) + " to " +
               whole(r.counter(name, "late_images")) + ", " + std::to_string(size.width) + "x" +
               std::to_string(size.height),
           kib(growth), kib(r.counter(name, "raw_growth")) + " (raw loop)", "-", "<= 1 MiB",
           verdict(r.has(name), growth <= kMemoryGrowthGoalBytes)});
  }
  d.line();

  // ---- 1 ---------------------------------------------------------------
  d.line("## 1. A call through the binder after its first lookup");
  d.line();
  d.line(
      "`SupremaInter::UFS_IsFingerOn` and `SupremaInter::UFS_GetScannerNumber` on the simulator "
      "(one scanner, manual mode, no delay), against a call through a function pointer that "
      "`dlsym` gave for the same simulator function. Both kinds of call run in alternating "
      "batches of 256 in one loop, so they see the same machine state; the figures are medians "
      "over the repetitions. After the timed loop, 100,000 more calls through the binder are "
      "counted: lookups through the seam's `findSymbol`, allocations through the seam's "
      "`allocate`, and every heap allocation of the whole process (kt-bench replaces `malloc` "
      "and its kin with counting wrappers). Each entry is looked up once in the binder's life.");
  d.line();
  d.header({"Entry", "Direct (ns)", "Binder (ns)", "Overhead (ns)", "Ratio", "Lookups in life",
            "Lookups / allocs (seam) / allocs (process) in 100,000 calls"});
  for (const char* name : {names::kBinderIsFingerOn, names::kBinderGetScannerNumber}) {
    const double direct = r.counter(name, "direct_ns");
    const double binder = r.counter(name, "binder_ns");
    const double process = r.counter(name, "process_allocs");
    d.row({std::string(name).substr(std::string("binder/").size()), fixed(direct, 2),
           fixed(binder, 2), fixed(binder - direct, 2), fixed(r.counter(name, "ratio"), 3),
           whole(r.counter(name, "lookups_total")),
           whole(r.counter(name, "lookups")) + " / " + whole(r.counter(name, "seam_allocs")) +
               " / " + (process < 0 ? std::string("not counted") : whole(process))});
  }
  d.line();
  d.line(
      "The call path takes no lock: after the first call it is one acquire load of the entry's "
      "stamp, one comparison with the binder's stamp, one load of the function and the "
      "indirect call.");
  d.line();

  // ---- 2 ---------------------------------------------------------------
  d.line("## 2. Routed operations against the number of sensors");
  d.line();
  d.line(
      "Each routed operation takes the service lock, searches the sensor list (newest first) by "
      "sensor ID and runs the sensor's operation with the lock held. The oldest sensor is found "
      "last, so it is the worst case; the newest is found first. The floor is what any routed "
      "operation must do at least: lock and unlock an uncontended mutex and compare one sensor "
      "ID. Times are per call, through the shipped plug-in's `KtCaptureBase`.");
  d.line();
  d.header({"Sensors", "getScannerId, oldest (ns)", "unsupportedOp07, oldest (ns)",
            "getScannerId, newest (ns)", "oldest vs 1 sensor"});
  const double oneSensor = r.realNs(names::routing("getScannerId", "oldest", 1));
  for (int sensors : kRoutingSensors) {
    const double oldest = r.realNs(names::routing("getScannerId", "oldest", sensors));
    d.row({std::to_string(sensors), fixed(oldest, 1),
           fixed(r.realNs(names::routing("unsupportedOp07", "oldest", sensors)), 1),
           fixed(r.realNs(names::routing("getScannerId", "newest", sensors)), 1),
           fixed(oldest / oneSensor, 2)});
  }
  d.line();
  {
    const double most = r.realNs(names::routing("getScannerId", "oldest", 127));
    d.line("Floor: " + fixed(r.realNs(names::kRoutingFloor), 1) +
           " ns. Growth: the search is linear in the sensor's place in the list, about " +
           fixed((most - oneSensor) / 126.0, 2) +
           " ns per sensor passed over; a sensor near the head costs the same at any count.");
  }
  d.line();

  // ---- 3 ---------------------------------------------------------------
  d.line("## 3. Capture throughput");
  d.line();
  d.line(
      "One scanner, the simulator in zero-delay automatic mode (`ktsim_set_auto(0, 0)`, no "
      "per-call delay). The plug-in captures on its own capture thread and hands every image to "
      "the host's image callback, which reads every pixel (a 64-bit sum). The raw loop runs on a "
      "thread of its own and makes the same vendor calls directly (parameter 201 once; then "
      "capture, buffer info, allocate, read, finger poll until off, clear, free) and calls the "
      "same two callbacks. After 8 warm-up images the images and bytes that reach the callback "
      "are counted for " +
      fixed(r.counter(names::capture(300, 400), "seconds_each"), 2) +
      " s; plug-in and raw alternate for " + whole(r.counter(names::capture(300, 400), "rounds")) +
      " rounds and the medians count.");
  d.line();
  d.header({"Image", "Plug-in (img/s)", "Plug-in (MB/s)", "Raw loop (img/s)", "Raw loop (MB/s)",
            "Ratio (median of rounds)", "Ratios of single rounds"});
  for (const Size& size : kImageSizes) {
    const std::string name = names::capture(size.width, size.height);
    d.row(
        {std::to_string(size.width) + "x" + std::to_string(size.height),
         whole(r.counter(name, "plugin_images_per_s")),
         fixed(r.counter(name, "plugin_MB_per_s"), 1), whole(r.counter(name, "raw_images_per_s")),
         fixed(r.counter(name, "raw_MB_per_s"), 1), fixed(r.counter(name, "ratio"), 3),
         fixed(r.counter(name, "ratio_min"), 2) + " to " + fixed(r.counter(name, "ratio_max"), 2)});
  }
  d.line();
  d.line(
      "The ratio is the median of the rounds' own ratios: the two halves of a round run moments "
      "apart. Single rounds scatter with the load of the machine, both ways; MB are 10^6 bytes.");
  d.line();

  // ---- 4 ---------------------------------------------------------------
  d.line("## 4. Latency of stopCapture and finalize");
  d.line();
  d.line(
      "`stopCapture`: one scanner in manual mode with no finger; after each `startCapture` the "
      "stop is timed once the simulator counts the capture call as waiting. Its limit: a thread "
      "of our own waiting in the same simulator call, released by `UFS_AbortCapturing` and "
      "joined. `finalize`: one idle sensor; after each `initialize` it is timed once the "
      "monitor's first pass has made its last vendor call and 2 ms more have passed, so the "
      "monitor sleeps in its 5 s wait. Its limit: a thread of our own in a condition-variable "
      "wait, woken and joined, then `UFS_Uninit`.");
  d.line();
  d.header({"Operation", "Runs", "Median (ms)", "Max (ms)", "Limit median (ms)", "Limit max (ms)",
            "Ratio of medians"});
  for (const char* name : {names::kStopLatency, names::kFinalizeLatency}) {
    d.row({std::string(name).substr(std::string("latency/").size()), whole(r.counter(name, "runs")),
           fixed(r.counter(name, "median_ms"), 3), fixed(r.counter(name, "max_ms"), 3),
           fixed(r.counter(name, "raw_median_ms"), 3), fixed(r.counter(name, "raw_max_ms"), 3),
           fixed(r.counter(name, "ratio"), 2)});
  }
  d.line();

  // ---- 5 ---------------------------------------------------------------
  d.line("## 5. One monitor pass against the number of scanners");
  d.line();
  d.line(
      "The service from `ktcapture_core` with a platform seam whose pauses return at once and "
      "note the time, so the monitor's passes follow each other back to back. A pass is the "
      "time from the return of the last pause of one wait to the first pause of the next: "
      "between these the monitor does only its pass. The first 5 passes of every start are "
      "left out; then " +
      std::string(quick ? "20" : "200") + " passes are timed in each of " +
      std::string(quick ? "1 start" : "3 starts") +
      ". With no change to the attached set a pass makes one count query, one handle query per "
      "index for arrivals and, for departures, handle queries from index 0 on for every listed "
      "sensor until it finds its own. Limits, the same simulator made to answer directly as many "
      "times right after each start's passes: the minimal pass (one count query and one handle "
      "query per index) and the monitor's own query sequence; each ratio is the median of the "
      "starts' own ratios. The first pass, which creates every "
      "sensor and sends its plug event, "
      "is shown as the time from `initialize` to the last plug event.");
  d.line();
  d.header({"Scanners", "Pass median (us)", "Pass max (us)", "Handle queries / pass",
            "Minimal pass (us)", "Same queries made directly (us)", "Ratio to minimal",
            "Ratio to same queries", "initialize to last plug (us)"});
  for (int scanners : kMonitorScanners) {
    const std::string name = names::monitor(scanners);
    d.row({std::to_string(scanners), fixed(1e3 * r.counter(name, "median_ms"), 1),
           fixed(1e3 * r.counter(name, "max_ms"), 1),
           whole(r.counter(name, "handle_queries_per_pass")),
           fixed(1e3 * r.counter(name, "minimal_ms"), 1),
           fixed(1e3 * r.counter(name, "same_queries_ms"), 1),
           fixed(r.counter(name, "ratio_minimal"), 1), fixed(r.counter(name, "ratio_same"), 2),
           fixed(1e3 * r.counter(name, "init_to_last_plug_ms"), 1)});
  }
  d.line();
  d.line(
      "A pass grows with the square of the number of scanners: the departure step asks "
      "N(N+1)/2 handles (" +
      std::to_string(kMonitorGoalScanners * (kMonitorGoalScanners + 1) / 2) + " at " +
      std::to_string(kMonitorGoalScanners) +
      " scanners) on top of the N of the arrival step. The ratio to the same queries is what "
      "the plug-in's own work adds to them; the ratio to the minimal pass is the price of the "
      "query sequence itself.");
  d.line();

  // ---- 6 ---------------------------------------------------------------
  d.line("## 6. Resident memory while capturing");
  d.line();
  d.line(
      "Zero-delay automatic mode as in 3. The resident size (`/proc/self/statm`) is read inside "
      "the image callback of image " +
      std::to_string(memoryEarlyImages()) + " and of image " + std::to_string(memoryLateImages()) +
      " of one capture through the plug-in, then the same for the raw loop.");
  d.line();
  d.header({"Image", "Plug-in RSS early", "Plug-in RSS late", "Plug-in growth", "Raw loop growth"});
  for (const Size& size : kImageSizes) {
    const std::string name = names::memory(size.width, size.height);
    d.row({std::to_string(size.width) + "x" + std::to_string(size.height),
           kib(r.counter(name, "plugin_rss_early")), kib(r.counter(name, "plugin_rss_late")),
           kib(r.counter(name, "plugin_growth")), kib(r.counter(name, "raw_growth"))});
  }

  // The live view's section, which bench/live/run_live_bench.py writes,
  // stays as it was.
  const std::string kept = liveViewSection(path);
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    *why = "cannot write " + path;
    return false;
  }
  file << d.text();
  if (!kept.empty()) file << "\n" << kept << "\n";
  file.close();
  if (!file) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace bench
}  // namespace kt
