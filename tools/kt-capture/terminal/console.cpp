#include "terminal/console.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/printable.h"
#include "platform/tool_env.h"

namespace ktcap {

bool terminalTakesEscapes(std::FILE* out) {
  if (!toolEnv()->isTerminal(out)) return false;
  if (toolEnv()->consoleTakesEscapes(out)) return true;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool terminalTakesColors(std::FILE* out) {
  // no-color.org: NO_COLOR set to anything but the empty string.
  const char* noColor = std::getenv("NO_COLOR");
  return terminalTakesEscapes(out) && (noColor == nullptr || *noColor == '\0');
}

void Console::say(const char* format, ...) {
  if (quietMode) return;
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

void Console::result(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

void Console::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(stderr, "kt-capture: ", format, args);
  va_end(args);
}

void Console::setProgress(const std::string& text) {
  if (!onTerminal) return;
  progress = printable(text);
  hideProgress();
  showProgress();
}

void Console::endProgress() {
  hideProgress();
  progress.clear();
}

// One whole line below the progress line, which is redrawn after it.
// Standard output is flushed before a line on stderr so the two keep order.
void Console::line(std::FILE* out, const char* prefix, const char* format, va_list args) {
  hideProgress();
  if (out == stderr) std::fflush(stdout);
  // Formatted first, then printed with its control characters escaped: the
  // arguments carry scanner and sensor IDs, paths and messages from the SDK.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  std::fputs(prefix, out);
  std::fputs(printable(text).c_str(), out);
  std::fputc('\n', out);
  // Line by line also where stdout cannot be line-buffered (Windows' C
  // runtime buffers fully or not at all).
  if (out == stdout) std::fflush(stdout);
  showProgress();
}

void Console::hideProgress() {
  if (!shown) return;
  std::fputs("\r\033[K", stdout);
  shown = false;
}

void Console::showProgress() {
  if (!onTerminal || progress.empty()) return;
  // A line that wrapped could not be taken back with "\r".
  const int columns = toolEnv()->terminalColumns();
  if (columns > 1 && progress.size() >= static_cast<std::size_t>(columns)) {
    progress.resize(static_cast<std::size_t>(columns) - 1u);
  }
  std::fputs(progress.c_str(), stdout);
  std::fflush(stdout);
  shown = true;
}

}  // namespace ktcap
