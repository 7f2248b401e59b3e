#include "report.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "report_doc.h"
#include "support.h"

namespace kt {
namespace bench {

namespace {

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

Status writeReport(const std::string& path, const Results& r, const RunInfo& info) {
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
      "- Where it runs: benchmarks 2, 3, 4, 6, 7 and 8 load the shipped `libKtCaptureSuprema.so` "
      "with "
      "`dlopen` and drive it through `KtCaptureBase` as a host does; benchmarks 1, 5 and 12 use "
      "`ktcapture_core` directly, with the platform seam (`kt::setEnvForTesting`) replaced to "
      "count lookups and allocations (1), to time monitor passes (5) and to send device events "
      "(12). The simulated SDK "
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
    // Against the raw loop that does the same work, its buffer's clearing
    // included; the loop that does not clear is shown beside it.
    const double ratio = r.counter(name, "ratio_to_clearing_raw");
    d.row({"3",
           "capture throughput " + std::to_string(size.width) + "x" + std::to_string(size.height),
           whole(r.counter(name, "plugin_images_per_s")) + " img/s, " +
               fixed(r.counter(name, "plugin_MB_per_s"), 0) + " MB/s, buffer clearing " +
               fixed(r.counter(name, "clear_us"), 1) + " us/image included",
           whole(r.counter(name, "raw_clearing_images_per_s")) +
               " img/s (raw loop that clears, the same work); " +
               whole(r.counter(name, "raw_images_per_s")) + " img/s (raw loop that does not)",
           fixed(ratio, 3) + " (" + fixed(r.counter(name, "ratio"), 3) +
               " to the loop that does not)",
           ">= 0.9", verdict(r.has(name), ratio >= kThroughputRatioGoal)});
  }
  {
    const std::string name = names::captureClearing(kClearingSize.width, kClearingSize.height);
    const double cost = r.counter(name, "clearing_raw_to_raw");
    d.row({"3",
           "the image buffer's clearing, zero delay, " + std::to_string(kClearingSize.width) + "x" +
               std::to_string(kClearingSize.height) + " (92 KB, stays in cache)",
           whole(r.counter(name, "plugin_images_per_s")) + " img/s (clears)",
           whole(r.counter(name, "raw_clearing_images_per_s")) + " img/s (raw loop that clears), " +
               whole(r.counter(name, "raw_images_per_s")) + " img/s (raw loop that does not)",
           fixed(cost, 3) + " clearing raw vs raw (" +
               (cost < 0.995 ? "the clearing costs " + fixed(100.0 * (1.0 - cost), 1) +
                                   " % of the throughput"
                             : std::string("no cost measurable")) +
               "); plug-in vs clearing raw " + fixed(r.counter(name, "ratio_to_clearing_raw"), 3),
           "reported", "-"});
  }
  {
    const std::string name = names::capturePaced(kPacedSize.width, kPacedSize.height);
    const double ratio = r.counter(name, "ratio");
    d.row({"3",
           "paced capture " + std::to_string(kPacedSize.width) + "x" +
               std::to_string(kPacedSize.height) + " (finger on " +
               whole(r.counter(name, "on_ms")) + " ms, off " + whole(r.counter(name, "off_ms")) +
               " ms)",
           fixed(r.counter(name, "plugin_images_per_s"), 1) + " img/s, " +
               fixed(r.counter(name, "plugin_polls_per_image"), 1) + " polls and " +
               fixed(r.counter(name, "plugin_cpu_us_per_image"), 0) + " us CPU per image",
           fixed(r.counter(name, "raw_images_per_s"), 1) + " img/s, " +
               whole(r.counter(name, "raw_polls_per_image")) + " polls and " +
               whole(r.counter(name, "raw_cpu_us_per_image")) +
               " us CPU per image (raw loop, back-to-back poll)",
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
               (stop ? " (abort + join)" : " (wake + join + UFS_Uninit, the watch included)"),
           fixed(r.counter(name, "ratio"), 2), "median < 5 ms",
           verdict(r.has(name), median < kLatencyMedianGoalMs)});
  }
  for (int sensors : kTeardownSensors) {
    const std::string name = names::teardown(sensors);
    const double ratio = r.counter(name, "finalize_ratio");
    d.row({"4",
           "`finalize` with " + std::to_string(sensors) + " capturing sensor" +
               (sensors == 1 ? "" : "s"),
           "median " + fixed(r.counter(name, "finalize_median_ms"), 3) + " ms",
           "median " + fixed(r.counter(name, "raw_like_finalize_median_ms"), 3) +
               " ms (monitor ended, then each stop and join in turn)",
           fixed(ratio, 2), "<= 1.3", verdict(r.has(name), ratio <= kFinalizeRatioGoal)});
  }
  for (int sensors : kTeardownSensors) {
    const std::string name = names::teardown(sensors);
    d.row({"4",
           "`stopCapture` of " + std::to_string(sensors) + " capturing sensor" +
               (sensors == 1 ? "" : "s") + ", one by one",
           "median " + fixed(r.counter(name, "stop_all_median_ms"), 3) + " ms",
           "median " + fixed(r.counter(name, "raw_median_ms"), 3) + " ms (abort all, then join)",
           fixed(r.counter(name, "stop_all_ratio"), 2), "reported", "-"});
  }
  {
    const std::string name = names::monitor(kMonitorGoalScanners);
    const double median = r.counter(name, "median_ms");
    d.row({"5", "one monitor pass, 127 scanners",
           "median " + fixed(median, 3) + " ms, max " + fixed(r.counter(name, "max_ms"), 3) + " ms",
           fixed(r.counter(name, "minimal_ms"), 3) +
               " ms (fewest queries: count + one handle query per index)",
           fixed(r.counter(name, "ratio_minimal"), 1) + " (" + fixed(100.0 * median / 5000.0, 4) +
               " % of a core at the 5 s period; see 5)",
           "< 1 ms", verdict(r.has(name), median < kMonitorPassGoalMs)});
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
  for (int us : kFingerCallDelaysUs) {
    for (int sensors : kRestingSensors) {
      const std::string name = names::resting(us, sensors);
      const double ratio = r.counter(name, "ratio");
      d.row({"7",
             "CPU per resting finger, " + std::to_string(sensors) + " sensor" +
                 (sensors == 1 ? "" : "s") + ", finger call " + std::to_string(us) + " us",
             fixed(r.counter(name, "cores_per_finger"), 4) + " cores (" +
                 whole(r.counter(name, "polls_per_s")) + " polls/s)",
             fixed(r.counter(name, "paced_cores_per_finger"), 4) +
                 " cores (our loop, polling at the same pace)",
             fixed(ratio, 2), "<= " + fixed(kRestingRatioGoal, 1),
             verdict(r.has(name), ratio <= kRestingRatioGoal)});
    }
  }
  for (int us : kFingerCallDelaysUs) {
    const std::string name = names::lift(us);
    const double added = r.counter(name, "added_ms");
    d.row({"8", "lift to finger-up, finger call " + std::to_string(us) + " us",
           "median " + fixed(r.counter(name, "median_ms"), 3) + " ms",
           "median " + fixed(r.counter(name, "raw_median_ms"), 3) + " ms (back-to-back poll)",
           "added " + fixed(added, 3) + " ms", "added <= 2.5 ms",
           verdict(r.has(name), added <= kAddedLiftGoalMs)});
  }
  recordingSummaryRows(d, r);
  writerSummaryRows(d, r);
  recordsSummaryRows(d, r);
  deviceEventsSummaryRows(d, r);
  d.line();

  writeSections(d, r);

  // The live view's section, which bench/live/run_live_bench.py writes,
  // stays as it was.
  const std::string kept = liveViewSection(path);
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    return Status::error("cannot write " + path);
  }
  file << d.text();
  if (!kept.empty()) file << "\n" << kept << "\n";
  file.close();
  if (!file) {
    return Status::error("cannot write " + path);
  }
  return Status();
}

}  // namespace bench
}  // namespace kt
