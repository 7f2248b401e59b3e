#include "check/check_report.h"

#include "common/printable.h"

namespace ktcap {

namespace {

// The word of each level and its color (green, yellow, red), in the order
// of CheckLevel.
struct LevelLook {
  const char* word;
  const char* color;
};
constexpr LevelLook kLevelLooks[] = {
    {"ok", "\033[32m"},
    {"warn", "\033[33m"},
    {"fail", "\033[31m"},
};

}  // namespace

void CheckReport::add(CheckLevel level, const std::string& item, const std::string& text,
                      const std::string& fix) {
  if (level == CheckLevel::Fail) ++failed;
  if (level == CheckLevel::Warn) ++warned;
  const LevelLook& look = kLevelLooks[static_cast<int>(level)];
  if (colors) {
    std::fprintf(out, "%s%-4s\033[0m ", look.color, look.word);
  } else {
    std::fprintf(out, "%-4s ", look.word);
  }
  // What was found holds scanner IDs, USB product strings and paths.
  std::fprintf(out, "%-10s %s", printable(item).c_str(), printable(text).c_str());
  if (!fix.empty()) std::fprintf(out, " -- fix: %s", printable(fix).c_str());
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
