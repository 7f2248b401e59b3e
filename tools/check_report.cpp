#include "check_report.h"

namespace ktcap {

namespace {

const char* levelWord(CheckLevel level) {
  switch (level) {
    case CheckLevel::Ok:
      return "ok";
    case CheckLevel::Warn:
      return "warn";
    case CheckLevel::Fail:
      return "fail";
  }
  return "?";
}

// Green, yellow, red.
const char* levelColor(CheckLevel level) {
  switch (level) {
    case CheckLevel::Ok:
      return "\033[32m";
    case CheckLevel::Warn:
      return "\033[33m";
    case CheckLevel::Fail:
      return "\033[31m";
  }
  return "";
}

}  // namespace

void CheckReport::add(CheckLevel level, const std::string& item, const std::string& text,
                      const std::string& fix) {
  if (level == CheckLevel::Fail) ++failed;
  if (level == CheckLevel::Warn) ++warned;
  if (colors) {
    std::fprintf(out, "%s%-4s\033[0m ", levelColor(level), levelWord(level));
  } else {
    std::fprintf(out, "%-4s ", levelWord(level));
  }
  std::fprintf(out, "%-10s %s", item.c_str(), text.c_str());
  if (!fix.empty()) std::fprintf(out, " -- fix: %s", fix.c_str());
  std::fputc('\n', out);
  std::fflush(out);
}

void CheckReport::finish() {
  std::fprintf(out, "%s: %d failed, %d %s\n",
               failed == 0 ? "a capture can start" : "a capture cannot start", failed, warned,
               warned == 1 ? "warning" : "warnings");
  std::fflush(out);
}

}  // namespace ktcap
