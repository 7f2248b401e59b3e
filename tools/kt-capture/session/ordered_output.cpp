#include "session/ordered_output.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace ktcap {

void OrderedOutput::say(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (waiting.empty()) {
    console.say("%s", text);
    return;
  }
  waiting.push_back(Entry{{text}, true});
}

void OrderedOutput::reserveImage() { waiting.push_back(Entry{{}, false}); }

void OrderedOutput::imageWritten(std::vector<std::string> lines) {
  for (Entry& entry : waiting) {
    if (entry.ready) continue;
    entry.lines = std::move(lines);
    entry.ready = true;
    break;
  }
  printReady();
}

void OrderedOutput::printReady() {
  while (!waiting.empty() && waiting.front().ready) {
    for (const std::string& line : waiting.front().lines) console.say("%s", line.c_str());
    waiting.pop_front();
  }
}

void OrderedOutput::flush() {
  for (const Entry& entry : waiting) {
    if (!entry.ready) continue;
    for (const std::string& line : entry.lines) console.say("%s", line.c_str());
  }
  waiting.clear();
}

}  // namespace ktcap
