// report_sections.cpp - the numbered sections of the written report: for
// each benchmark, what it does and its figures in full.
#include <string>

#include "benchmarks.h"
#include "report_doc.h"
#include "support.h"

namespace kt {
namespace bench {

namespace {

void binderSection(Doc& d, const Results& r) {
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
}

void routingSection(Doc& d, const Results& r) {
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
}

void captureSection(Doc& d, const Results& r) {
  // ---- 3 ---------------------------------------------------------------
  d.line("## 3. Capture throughput");
  d.line();
  d.line(
      "One scanner, the simulator in zero-delay automatic mode (`ktsim_set_auto(0, 0)`, no "
      "per-call delay). The plug-in captures on its own capture thread and hands every image to "
      "the host's image callback, which reads every pixel (a 64-bit sum). The raw loop runs on a "
      "thread of its own and makes the same vendor calls directly (parameter 201 once; then "
      "capture, buffer info, read into one buffer kept while the size stays, as the plug-in "
      "keeps its own, finger poll until off, clear) and calls the "
      "same two callbacks. After 8 warm-up images the images and bytes that reach the callback "
      "are counted for " +
      fixed(r.counter(names::capture(300, 400), "seconds_each"), 2) +
      " s; the plug-in and two raw loops, one that clears its buffer before each read as the "
      "plug-in does and one that does not, alternate for " +
      whole(r.counter(names::capture(300, 400), "rounds")) + " rounds and the medians count.");
  d.line();
  d.header({"Image", "Plug-in (img/s)", "Plug-in (MB/s)", "Raw loop that clears (img/s)",
            "Ratio to it (median of rounds)", "Ratios of single rounds",
            "Raw loop that does not (img/s)", "Raw loop that does not (MB/s)", "Ratio to it",
            "Clearing alone (us/image)"});
  for (const Size& size : kImageSizes) {
    const std::string name = names::capture(size.width, size.height);
    d.row({std::to_string(size.width) + "x" + std::to_string(size.height),
           whole(r.counter(name, "plugin_images_per_s")),
           fixed(r.counter(name, "plugin_MB_per_s"), 1),
           whole(r.counter(name, "raw_clearing_images_per_s")),
           fixed(r.counter(name, "ratio_to_clearing_raw"), 3),
           spread(r, name, "ratio_to_clearing_raw_min", "ratio_to_clearing_raw_max", 2),
           whole(r.counter(name, "raw_images_per_s")), fixed(r.counter(name, "raw_MB_per_s"), 1),
           fixed(r.counter(name, "ratio"), 3), fixed(r.counter(name, "clear_us"), 2)});
  }
  d.line();
  d.line(
      "The ratio is the median of the rounds' own ratios: the parts of a round run moments "
      "apart, each first in every third round. Single rounds scatter with the load of the "
      "machine, both ways; MB are 10^6 bytes. The plug-in clears its image buffer before every "
      "read, so that an SDK that writes less than it reported cannot hand the host an earlier "
      "image's bytes; that cost is in the plug-in's figures. The raw loop that clears does the "
      "same `memset` before its read: it does the plug-in's work without the plug-in, so the "
      "ratio to it is the one the goal applies to. The raw loop that does not clear is shown "
      "beside it: the ratio to it adds the clearing's cost. \"Clearing alone\" is the median "
      "time of one `memset` of a freshly allocated buffer of that size, timed on its own; inside "
      "the capture loop the buffer is often still in the cache and the cost is lower.");
  d.line();

  d.line("### The image buffer's clearing on its own");
  d.line();
  const std::string clearing = names::captureClearing(kClearingSize.width, kClearingSize.height);
  d.line("The same three loops at " + std::to_string(kClearingSize.width) + "x" +
         std::to_string(kClearingSize.height) +
         " (92,160 bytes): an image this small comes back in the same heap block every time and "
         "stays in the cache, so the capture costs little besides the copies of the pixels and the "
         "clearing is one of them. The raw loop that clears against the one that does not is what "
         "the clearing costs a host that takes images as fast as the SDK gives them; the plug-in "
         "against the raw loop that clears is what the plug-in costs besides.");
  d.line();
  d.header({"Image", "Plug-in (img/s)", "Raw loop that clears (img/s)",
            "Raw loop that does not (img/s)", "Clearing raw vs raw (median of rounds)",
            "Single rounds", "Plug-in vs clearing raw", "Plug-in vs raw",
            "Clearing alone (us/image)"});
  d.row({std::to_string(kClearingSize.width) + "x" + std::to_string(kClearingSize.height),
         whole(r.counter(clearing, "plugin_images_per_s")),
         whole(r.counter(clearing, "raw_clearing_images_per_s")),
         whole(r.counter(clearing, "raw_images_per_s")),
         fixed(r.counter(clearing, "clearing_raw_to_raw"), 3),
         spread(r, clearing, "clearing_raw_to_raw_min", "clearing_raw_to_raw_max", 2),
         fixed(r.counter(clearing, "ratio_to_clearing_raw"), 3),
         fixed(r.counter(clearing, "ratio"), 3), fixed(r.counter(clearing, "clear_us"), 2)});
  d.line();
  d.line(
      "At a scanner's pace the clearing is a few microseconds per image and does not show in "
      "the rate: in the paced rows below the plug-in clears and the raw loop does not, and "
      "both take every image the finger gives.");
  d.line();

  d.line("### Paced: the finger rests on every image");
  d.line();
  const std::string paced = names::capturePaced(kPacedSize.width, kPacedSize.height);
  d.line(
      "In zero-delay mode the finger reads as lifted at the first poll, so the wait for the "
      "finger to leave is never measured. Here the simulator's automatic mode places the finger "
      "for " +
      whole(r.counter(paced, "on_ms")) + " ms and lifts it for " +
      whole(r.counter(paced, "off_ms")) +
      " ms, over and over (`ktsim_set_auto`): each image includes the rest of the finger and "
      "the poll that sees it leave. The rate is set by the finger (at most one image per "
      "cycle); a lift the plug-in did not see would merge two touches and lose an image. The "
      "rate comes from the times of the images in the image callback over " +
      fixed(r.counter(paced, "seconds_each"), 1) +
      " s, in which the benchmark's own thread sleeps; the CPU time of the whole process "
      "(`CLOCK_PROCESS_CPUTIME_ID`) and the `UFS_IsFingerOn` calls over the same span are "
      "divided by the images. The raw loop polls back to back, as in zero-delay mode. " +
      whole(r.counter(paced, "rounds")) + " rounds, each part first in every other round.");
  d.line();
  d.header({"Image", "Plug-in (img/s)", "Raw loop (img/s)", "Ratio (median of rounds)",
            "Ratios of single rounds", "Plug-in polls / image", "Raw polls / image",
            "Plug-in CPU (us/image)", "Raw CPU (us/image)"});
  d.row({std::to_string(kPacedSize.width) + "x" + std::to_string(kPacedSize.height),
         fixed(r.counter(paced, "plugin_images_per_s"), 1),
         fixed(r.counter(paced, "raw_images_per_s"), 1), fixed(r.counter(paced, "ratio"), 3),
         spread(r, paced, "ratio_min", "ratio_max", 3),
         fixed(r.counter(paced, "plugin_polls_per_image"), 1),
         whole(r.counter(paced, "raw_polls_per_image")),
         fixed(r.counter(paced, "plugin_cpu_us_per_image"), 0),
         whole(r.counter(paced, "raw_cpu_us_per_image"))});
  d.line();
  d.line(
      "The plug-in polls at most once per 2 ms while the finger rests, so it notices the lift "
      "up to about 2 ms late; with the finger away for longer than that no image is lost, and "
      "the rest costs a few polls instead of a core. A lift shorter than the pace (no finger "
      "comes off and back within 2 ms) could go unseen.");
  d.line();
}

void latencySection(Doc& d, const Results& r) {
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
      "wait that holds the system's device watch for the scanner maker's devices, as the "
      "monitor does (where the system offers one), woken and joined, then `UFS_Uninit`.");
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

  d.line("### With capturing sensors");
  d.line();
  d.line(
      "1, 16 or 127 scanners in manual mode with no finger, a capture started on every sensor "
      "and timed once the simulator counts every capture call as waiting (and 2 ms more). "
      "`stopCapture` one by one: the host stops each capture in turn; `finalize`: after a new "
      "start of them all, one call ends them and the service. finalize's limit is its own "
      "order done by a raw loop with the same threads: one thread of our own in a "
      "condition-variable wait holding the device watch (as the monitor does) woken and "
      "joined, then for each of as "
      "many threads of our own waiting in the same capture call, in turn, "
      "`UFS_AbortCapturing` and its join, and `UFS_Uninit` at the end. Beside it, \"abort "
      "all, then join\": the capture threads alone, `UFS_AbortCapturing` for every one "
      "first, then every one joined (the reference of `stopCapture` one by one). The "
      "three alternate run by run, each first in every third run; the ratios are ratios of "
      "the medians, and the spread is that of the runs' own ratios to finalize's limit.");
  d.line();
  d.header({"Sensors", "Runs", "finalize median (ms)", "finalize max (ms)",
            "Limit: monitor, then each stop and join in turn, median (ms)", "finalize ratio",
            "Ratios of single runs", "Abort all, then join: median (ms)", "Its max (ms)",
            "finalize ratio to it", "stopCapture one by one: all (ms)", "Each (ms)",
            "Ratio (all) to abort all"});
  for (int sensors : kTeardownSensors) {
    const std::string name = names::teardown(sensors);
    d.row({std::to_string(sensors), whole(r.counter(name, "runs")),
           fixed(r.counter(name, "finalize_median_ms"), 3),
           fixed(r.counter(name, "finalize_max_ms"), 3),
           fixed(r.counter(name, "raw_like_finalize_median_ms"), 3),
           fixed(r.counter(name, "finalize_ratio"), 2),
           spread(r, name, "finalize_ratio_min", "finalize_ratio_max", 2),
           fixed(r.counter(name, "raw_median_ms"), 3), fixed(r.counter(name, "raw_max_ms"), 3),
           fixed(r.counter(name, "finalize_ratio_to_abort_all"), 2),
           fixed(r.counter(name, "stop_all_median_ms"), 3),
           fixed(r.counter(name, "stop_each_median_ms"), 3),
           fixed(r.counter(name, "stop_all_ratio"), 2)});
  }
  d.line();
  d.line(
      "`finalize` first ends the monitor (its last pass complete, so that its plug and unplug "
      "events all come before the finger-up events of the teardown), then destroys the "
      "sensors one after the other from the head of the list, each capture stopped and its "
      "thread joined before the next, as its limit does; last it releases the SDK. Asking "
      "every capture to stop before waiting for any would be quicker with many sensors "
      "(compare \"abort all, then join\"), but mends no fault. "
      "`stopCapture` one by one waits for each capture before it asks the next: that is the "
      "host's order, and no goal applies to it.");
  d.line();
}

void monitorSection(Doc& d, const Results& r) {
  const bool quick = options().quick;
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
      "sensor until it finds its own. The limit is the fewest vendor queries that detect the "
      "same arrivals and departures: one count query and one handle query per index (the "
      "handles of all indices tell which listed scanners are gone), made directly on the same "
      "simulator as many times right after each start's passes; the ratio is the median of the "
      "starts' own ratios. The plug-in's own query sequence made directly is shown too: it "
      "tells how much of a pass is the queries and how much the plug-in's work around them. "
      "The first pass, which creates every sensor and sends its plug event, is shown as the "
      "time from `initialize` to the last plug event.");
  d.line();
  d.header({"Scanners", "Pass median (us)", "Pass max (us)", "Handle queries / pass",
            "Fewest queries", "Fewest queries made directly (us)", "Ratio to fewest queries",
            "The plug-in's queries made directly (us)", "At the 5 s period (us per second)",
            "initialize to last plug (us)"});
  for (int scanners : kMonitorScanners) {
    const std::string name = names::monitor(scanners);
    const double median = r.counter(name, "median_ms");
    d.row({std::to_string(scanners), fixed(1e3 * median, 1),
           fixed(1e3 * r.counter(name, "max_ms"), 1),
           whole(r.counter(name, "handle_queries_per_pass")), std::to_string(scanners),
           fixed(1e3 * r.counter(name, "minimal_ms"), 2),
           fixed(r.counter(name, "ratio_minimal"), 1),
           fixed(1e3 * r.counter(name, "same_queries_ms"), 1), fixed(1e3 * median / 5.0, 2),
           fixed(1e3 * r.counter(name, "init_to_last_plug_ms"), 1)});
  }
  d.line();
  const std::string most = names::monitor(kMonitorGoalScanners);
  d.line(
      "The ratio to the fewest queries is large and grows with the number of scanners: the "
      "departure step asks N(N+1)/2 handles (" +
      std::to_string(kMonitorGoalScanners * (kMonitorGoalScanners + 1) / 2) + " at " +
      std::to_string(kMonitorGoalScanners) + " scanners) on top of the N of the arrival step, " +
      whole(r.counter(most, "handle_queries_per_pass")) + " handle queries instead of " +
      std::to_string(kMonitorGoalScanners) + ", and the pass takes " +
      fixed(r.counter(most, "ratio_minimal"), 0) +
      " times as long as the fewest queries. Nearly all of it is the query sequence itself: "
      "the pass takes " +
      fixed(r.counter(most, "ratio_same"), 2) +
      " times as long as the plug-in's own queries made directly. It is harmless at "
      "the monitor's 5 s period: " +
      fixed(r.counter(most, "median_ms"), 2) + " ms every 5 s at " +
      std::to_string(kMonitorGoalScanners) + " scanners is " +
      fixed(100.0 * r.counter(most, "median_ms") / 5000.0, 4) +
      " % of one core, the queries run without the service lock (routed calls and captures do "
      "not wait for them), and finalize does not wait for the rest of a pass (the stop is "
      "checked before every query). It would matter only with an SDK whose handle query is "
      "slow: at 1 us a query, " +
      whole(r.counter(most, "handle_queries_per_pass")) + " queries take about " +
      fixed(r.counter(most, "handle_queries_per_pass") / 1000.0, 1) +
      " ms per pass, still under 0.2 % of one core. Reusing the arrival step's handles for "
      "the departures would bring the pass to the fewest queries.");
  d.line();
}

void memorySection(Doc& d, const Results& r) {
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
  d.line();
}

void restingSection(Doc& d, const Results& r) {
  d.line("## 7. CPU while fingers rest");
  d.line();
  const std::string first = names::resting(0, 1);
  d.line(
      "Through the shipped plug-in: every scanner has its finger placed, a capture is started "
      "on every sensor, each takes its image and then waits for its finger to leave, polling "
      "`UFS_IsFingerOn`. The vendor call takes 0 us (an SDK that answers from a cached state) "
      "or 1 ms (a USB round trip; the simulator sleeps, as a thread waiting for the bus does). "
      "Over " +
      fixed(r.counter(first, "seconds_each"), 1) +
      " s in which the benchmark's own thread sleeps, the CPU time of the whole process "
      "(`CLOCK_PROCESS_CPUTIME_ID`) is read while the fingers rest, and, as the idle baseline, "
      "with the plug-in initialized and no capture; their difference per resting finger "
      "counts. Its limit: as many threads of our own, one per scanner, that take the image and "
      "then poll the same SDK at the plug-in's pace (each poll no sooner than 2 ms after the "
      "one before began, the rest of the 2 ms slept), as a host would write it, measured the "
      "same way; the plug-in and that loop alternate within each round, each first in every "
      "other round, and the ratio is the median of the rounds' own ratios. With one sensor a "
      "loop that polls back to back (as the plug-in did before its poll was paced) is shown "
      "too. " +
      whole(r.counter(first, "rounds")) + " rounds; medians, and the spread of the rounds.");
  d.line();
  d.header({"Finger call", "Sensors", "Idle baseline (cores)", "Plug-in (cores per finger)",
            "Single rounds", "Polls / s per finger", "Paced loop (cores per finger)",
            "Ratio (median of rounds)", "Ratios of single rounds", "Back-to-back poll (cores)"});
  for (int us : kFingerCallDelaysUs) {
    for (int sensors : kRestingSensors) {
      const std::string name = names::resting(us, sensors);
      const std::string raw =
          sensors == 1
              ? fixed(r.counter(name, "back_to_back_cores"), 4) + " (" +
                    spread(r, name, "back_to_back_cores_min", "back_to_back_cores_max", 4) + ")"
              : std::string("not run (one core per finger)");
      d.row({std::to_string(us) + " us", std::to_string(sensors),
             fixed(r.counter(name, "idle_cores"), 4), fixed(r.counter(name, "cores_per_finger"), 4),
             spread(r, name, "cores_per_finger_min", "cores_per_finger_max", 4),
             whole(r.counter(name, "polls_per_s")),
             fixed(r.counter(name, "paced_cores_per_finger"), 4),
             fixed(r.counter(name, "ratio"), 2), spread(r, name, "ratio_min", "ratio_max", 2),
             raw});
    }
  }
  d.line();
  d.line(
      "The plug-in polls at most about 500 times a second per sensor: when a poll returns in "
      "less than 2 ms it pauses for the rest of the 2 ms. What a resting finger costs is then "
      "the wake-ups: one per poll with a 0 us call, two with a 1 ms call (the simulator's own "
      "sleep in the call, then the rest of the pause), the same for the paced loop. A finger's "
      "cost in cores is a few thousandths of a core and moves with the machine's load from round "
      "to round, so the goal is the ratio to the paced loop measured beside it, not a number of "
      "cores. At 1 ms the back-to-back loop, with twice the polls and one wake-up each, costs "
      "about the same: the cost is that of sleeping and waking on this machine, not of the "
      "poll. The back-to-back loop is not run with 16 sensors: it would take 16 cores of a "
      "shared machine.");
  d.line();
}

void liftSection(Doc& d, const Results& r) {
  d.line("## 8. Lift to finger-up");
  d.line();
  const std::string first = names::lift(0);
  d.line(
      "One scanner in manual mode. Each lift: the finger is placed, its image arrives, the "
      "finger rests for a random 3 to 7 ms (so the lift falls anywhere in the poll's pace) and "
      "is lifted (`ktsim_set_finger`); the time from the lift to the finger-up callback counts. "
      "Through the shipped plug-in, and through a raw loop of our own that polls the same SDK "
      "back to back: the quickest any poll can notice a lift. " +
      whole(r.counter(first, "rounds")) + " rounds of " +
      whole(r.counter(first, "lifts") / r.counter(first, "rounds")) +
      " lifts each, plug-in and raw loop each first in every other round. The added latency is "
      "the plug-in's median less the raw loop's; its spread is that of the rounds' own "
      "differences.");
  d.line();
  d.header({"Finger call", "Lifts", "Plug-in median (ms)", "Plug-in max (ms)",
            "Raw loop median (ms)", "Raw loop max (ms)", "Added (ms)",
            "Added, single rounds (ms)"});
  for (int us : kFingerCallDelaysUs) {
    const std::string name = names::lift(us);
    d.row({std::to_string(us) + " us", whole(r.counter(name, "lifts")),
           fixed(r.counter(name, "median_ms"), 3), fixed(r.counter(name, "max_ms"), 3),
           fixed(r.counter(name, "raw_median_ms"), 3), fixed(r.counter(name, "raw_max_ms"), 3),
           fixed(r.counter(name, "added_ms"), 3),
           spread(r, name, "added_min_ms", "added_max_ms", 3)});
  }
  d.line();
  d.line(
      "With a 0 us call the plug-in sees the lift at its next poll, up to 2 ms later (about 1 ms "
      "on average, plus the wake-up); with a 1 ms call the pause is only the rest of the 2 ms, "
      "and the raw loop too waits for the call in progress.");
  d.line();
}

}  // namespace

void writeSections(Doc& d, const Results& r) {
  binderSection(d, r);
  routingSection(d, r);
  captureSection(d, r);
  latencySection(d, r);
  monitorSection(d, r);
  memorySection(d, r);
  restingSection(d, r);
  liftSection(d, r);
  recordingSection(d, r);
  writerSection(d, r);
  recordsSection(d, r);
  deviceEventsSection(d, r);
}

}  // namespace bench
}  // namespace kt
