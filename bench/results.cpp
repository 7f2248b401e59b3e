#include "results.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt {
namespace bench {

namespace {
double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
}  // namespace

void Results::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;  // aggregates are recomputed here
    // The name as registered, without the suffixes for iterations, repeats
    // and manual time.
    const std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      runErrors.push_back(name + ": " + run.error_message);
      continue;
    }
    Record record;
    record.realNs = run.iterations > 0
                        ? run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations)
                        : std::numeric_limits<double>::quiet_NaN();
    for (const auto& entry : run.counters) record.counters[entry.first] = entry.second.value;
    records[name].push_back(record);
  }
  ConsoleReporter::ReportRuns(runs);
}

bool Results::has(const std::string& name) const { return records.count(name) != 0; }

double Results::counter(const std::string& name, const std::string& counter) const {
  const auto it = records.find(name);
  if (it == records.end()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values;
  for (const Record& record : it->second) {
    const auto c = record.counters.find(counter);
    if (c != record.counters.end()) values.push_back(c->second);
  }
  return median(values);
}

double Results::realNs(const std::string& name) const {
  const auto it = records.find(name);
  if (it == records.end()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values;
  for (const Record& record : it->second) values.push_back(record.realNs);
  return median(values);
}

int Results::repetitions(const std::string& name) const {
  const auto it = records.find(name);
  return it == records.end() ? 0 : static_cast<int>(it->second.size());
}

}  // namespace bench
}  // namespace kt
