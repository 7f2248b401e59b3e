// report.h - writes the benchmark results as a Markdown document.
#ifndef KT_BENCH_REPORT_H
#define KT_BENCH_REPORT_H

#include <string>

#include "results.h"

namespace kt {
namespace bench {

struct RunInfo {
  double elapsedSeconds = 0;
  std::string command;  // how to run it again
  // The 1, 5 and 15 minute load averages before and after the run.
  std::string loadBefore;
  std::string loadAfter;
};

// Writes the document to `path`; false (with *why) when it cannot.
bool writeReport(const std::string& path, const Results& results, const RunInfo& info,
                 std::string* why);

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_REPORT_H
