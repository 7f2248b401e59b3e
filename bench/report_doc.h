// report_doc.h - what the parts of the written report share: a Markdown
// document under construction, number formats, verdicts and the goals.
#ifndef KT_BENCH_REPORT_DOC_H
#define KT_BENCH_REPORT_DOC_H

#include <sstream>
#include <string>
#include <vector>

#include "results.h"

namespace kt {
namespace bench {

// Goals.
constexpr double kBinderRatioGoal = 1.15;
constexpr double kThroughputRatioGoal = 0.9;
constexpr double kLatencyMedianGoalMs = 5.0;
constexpr double kMonitorPassGoalMs = 1.0;
constexpr int kMonitorGoalScanners = 127;
constexpr double kMemoryGrowthGoalBytes = 1024.0 * 1024.0;
constexpr double kFinalizeRatioGoal = 1.3;
// CPU per resting finger against a loop of our own that polls at the same pace.
constexpr double kRestingRatioGoal = 1.3;
constexpr double kAddedLiftGoalMs = 2.5;
constexpr double kRecordingRatioGoal = 1.10;      // CPU per image, kt-capture's session
constexpr double kRecordingCopyRatioGoal = 1.15;  // CPU per image, a host that only copies
// kt-capture against one bare write loop: 8 scanners' images per second at
// least this many times the loop's, one scanner's time per image at most.
constexpr double kWriterManyRatioGoal = 1.5;
constexpr double kWriterOneRatioGoal = 1.1;
// The quality measure per 300x400 print; kt-capture's lossless JPEG 2000
// records from 8 scanners against one bare OpenJPEG loop.
constexpr double kQualityGoalMicros = 2000.0;
constexpr double kRecordsJ2kRatioGoal = 3.0;
// A plug or unplug reaches the host this soon after the device event (95th
// percentile); a monitor with nothing plugged in costs no more CPU
// listening than not (within the noise of this ratio).
constexpr double kDeviceEventP95GoalMs = 100.0;
constexpr double kDeviceEventIdleRatioGoal = 1.10;

// A Markdown document: lines, and tables of cells.
class Doc {
 public:
  void line(const std::string& text = "") { out << text << "\n"; }
  void row(const std::vector<std::string>& cells);
  void header(const std::vector<std::string>& cells);
  std::string text() const { return out.str(); }

 private:
  std::ostringstream out;
};

// A number with this many decimals; "n/a" for NaN.
std::string fixed(double value, int decimals);
// A whole number; "n/a" for NaN.
std::string whole(double value);
// "low to high": two counters of benchmark `name`, each with this many
// decimals (the spread of single rounds beside their median).
std::string spread(const Results& r, const std::string& name, const std::string& low,
                   const std::string& high, int decimals);
// Bytes as KiB.
std::string kib(double bytes);
// "yes", "**no**" or "not run"; in brackets in a quick run.
std::string verdict(bool known, bool met);

// The numbered sections after the summary, one benchmark each.
void writeSections(Doc& d, const Results& r);
// Benchmark 9, the recording SDK (report_recording.cpp): its summary rows
// and its section.
void recordingSummaryRows(Doc& d, const Results& r);
void recordingSection(Doc& d, const Results& r);
// Benchmark 10, kt-capture's writer (report_writer.cpp).
void writerSummaryRows(Doc& d, const Results& r);
void writerSection(Doc& d, const Results& r);
// Benchmark 11, records and quality (report_records.cpp).
void recordsSummaryRows(Doc& d, const Results& r);
void recordsSection(Doc& d, const Results& r);
// Benchmark 12, device events (report_device_events.cpp).
void deviceEventsSummaryRows(Doc& d, const Results& r);
void deviceEventsSection(Doc& d, const Results& r);

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_REPORT_DOC_H
