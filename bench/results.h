// results.h - collects what the benchmarks report, for the written table.
//
// Shows the runs on the console like Google Benchmark's own reporter and
// keeps, per benchmark name, every reported repetition: its real time per
// iteration and its counters. Figures are read back as the median over the
// repetitions.
#ifndef KT_BENCH_RESULTS_H
#define KT_BENCH_RESULTS_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kt {
namespace bench {

class Results : public benchmark::ConsoleReporter {
 public:
  explicit Results(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // True when a benchmark of this name ran without error.
  bool has(const std::string& name) const;
  // Median over the repetitions of a counter; NaN when missing.
  double counter(const std::string& name, const std::string& counter) const;
  // Median over the repetitions of the real time per iteration, in ns.
  double realNs(const std::string& name) const;
  // Repetitions reported for a name (0 when it did not run).
  int repetitions(const std::string& name) const;

  // "name: message" for every benchmark that reported an error.
  const std::vector<std::string>& errors() const { return runErrors; }

 private:
  struct Record {
    double realNs;
    std::map<std::string, double> counters;
  };
  std::map<std::string, std::vector<Record>> records;
  std::vector<std::string> runErrors;
};

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_RESULTS_H
