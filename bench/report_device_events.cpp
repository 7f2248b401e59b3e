// report_device_events.cpp - benchmark 12 in the written report: plug and
// unplug to the host after the system's device event, and the idle
// monitor's CPU with and without listening (bench_device_events.cpp).
#include "benchmarks.h"
#include "report_doc.h"

namespace kt {
namespace bench {

void deviceEventsSummaryRows(Doc& d, const Results& r) {
  const char* host = names::kDeviceEventToHost;
  const double p95 = r.counter(host, "p95_ms");
  d.row({"12", "plug and unplug to the host after the device event, p95",
         fixed(p95, 2) + " ms (median " + fixed(r.counter(host, "median_ms"), 2) + " ms)",
         fixed(r.counter(host, "direct_p95_ms"), 2) +
             " ms (a listener of our own that asks the SDK directly)",
         fixed(p95 / r.counter(host, "direct_p95_ms"), 1), "<= 100 ms (today: the next 5 s pass)",
         verdict(r.has(host), p95 <= kDeviceEventP95GoalMs)});
  const char* idle = names::kDeviceEventIdleCpu;
  const double ratio = r.counter(idle, "ratio");
  d.row({"12", "CPU of a monitor with nothing plugged in, listening for device events",
         fixed(r.counter(idle, "with_us_per_s"), 1) + " us/s",
         fixed(r.counter(idle, "without_us_per_s"), 1) + " us/s (not listening, as before)",
         fixed(ratio, 2), "<= 1.10", verdict(r.has(idle), ratio <= kDeviceEventIdleRatioGoal)});
}

void deviceEventsSection(Doc& d, const Results& r) {
  const char* host = names::kDeviceEventToHost;
  const char* idle = names::kDeviceEventIdleCpu;
  d.line("## 12. Device events: plug and unplug to the host");
  d.line();
  d.line(
      "Event to host: `ktcapture_core` on the test seam, whose device watch stands in for "
      "udev's monitor or Windows' notifications and calls the monitor's sink as theirs do. Each "
      "plug: a random 60 to 160 ms after the last event, a scanner is attached in the simulator "
      "and the event sent; the time from the event to the plug callback counts, and the same for "
      "its unplug. The physical limit is what a host would write itself: a thread that waits "
      "for the same event and then asks the SDK directly (count, each index's handle, the new "
      "scanner's ID) and calls back. " +
      whole(r.counter(host, "rounds")) + " rounds of " +
      whole(r.counter(host, "events") / r.counter(host, "rounds") / 2) +
      " plugs and unplugs each, plug-in and listener each first in every other round. Today's "
      "figure is the poll alone (no device events): " +
      whole(r.counter(host, "poll_events")) +
      " plugs and unplugs, each 60 to 160 ms after the pass that reported the one before, so "
      "each waits nearly the whole 5 s; a plug at a random moment waits 2.5 s on average.");
  d.line();
  d.header({"Path", "Events", "Median (ms)", "p95 (ms)", "Max (ms)"});
  d.row({"plug-in, device event", whole(r.counter(host, "events")),
         fixed(r.counter(host, "median_ms"), 3), fixed(r.counter(host, "p95_ms"), 3),
         fixed(r.counter(host, "max_ms"), 3)});
  d.row({"plug-in, plugs only", "-", "-", fixed(r.counter(host, "plug_p95_ms"), 3), "-"});
  d.row({"plug-in, unplugs only", "-", "-", fixed(r.counter(host, "unplug_p95_ms"), 3), "-"});
  d.row({"own listener, SDK asked directly", whole(r.counter(host, "events")),
         fixed(r.counter(host, "direct_median_ms"), 3), fixed(r.counter(host, "direct_p95_ms"), 3),
         "-"});
  d.row({"plug-in, poll alone (today)", whole(r.counter(host, "poll_events")),
         fixed(r.counter(host, "poll_median_ms"), 1), "-",
         fixed(r.counter(host, "poll_max_ms"), 1)});
  d.line();
  d.line(
      "An event reaches the monitor's sleeping thread through one wake-up, and its pass is the "
      "same as the listener's queries; an event within 50 ms of the last pass's start waits "
      "for the rest of those 50 ms (the spacing that keeps a storm of events to one pass per "
      "50 ms), which the random gap here avoids. The real path adds what udev takes to run its "
      "rules before it announces the device: the umockdev test (tests/udev/) measures plug and "
      "unplug through kt-capture and the real libudev.");
  d.line();
  d.line(
      "Idle CPU: the real platform (on Linux udev's monitor, with its listening thread asleep in "
      "`poll`), an initialized service and no scanner; the CPU time of the whole process over " +
      fixed(r.counter(idle, "span_s"), 1) +
      " s, against the same with the device watch "
      "unavailable, as the monitor was before it listened. " +
      whole(r.counter(idle, "rounds")) +
      " rounds, each side first in every other round; the ratio is the median of the rounds' "
      "own ratios (single rounds " +
      spread(r, idle, "ratio_min", "ratio_max", 2) +
      "). The monitor's wait wakes every 100 ms either way; the listening thread sleeps until "
      "an event comes.");
  d.line();
}

}  // namespace bench
}  // namespace kt
