// check_report.h - the lines of kt-capture --check: one per item, each
// "ok", "warn" or "fail", what was found and, for the last two, the fix.
#ifndef KT_TOOLS_CHECK_REPORT_H
#define KT_TOOLS_CHECK_REPORT_H

#include <cstdio>
#include <string>

namespace ktcap {

// In this order: check_report.cpp has a word and a color for each.
enum class CheckLevel { Ok, Warn, Fail };

// Main thread only. Each line is printed as it is added.
class CheckReport {
 public:
  // `colors`: the level words in color (a terminal that takes escapes).
  CheckReport(std::FILE* out, bool colors) : out(out), colors(colors) {}

  // "LEVEL ITEM  TEXT -- fix: FIX" on one line (no fix part when empty).
  void add(CheckLevel level, const std::string& item, const std::string& text,
           const std::string& fix = std::string());

  int failures() const { return failed; }
  int warnings() const { return warned; }
  // The closing line: whether a capture could start, and the counts.
  void finish();
  // 0 when nothing failed, else 1.
  int exitStatus() const { return failed == 0 ? 0 : 1; }

 private:
  std::FILE* const out;
  const bool colors;
  int failed = 0;
  int warned = 0;
};

}  // namespace ktcap

#endif  // KT_TOOLS_CHECK_REPORT_H
