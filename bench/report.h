// report.h - writes the benchmark results as a Markdown document.
#ifndef KT_BENCH_REPORT_H
#define KT_BENCH_REPORT_H

#include <string>

#include "common/Status.h"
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

// Writes the document to `path`; an error when it cannot.
ktcap::Status writeReport(const std::string& path, const Results& results, const RunInfo& info);

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_REPORT_H
