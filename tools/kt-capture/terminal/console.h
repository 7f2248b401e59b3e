// console.h - kt-capture's output: event lines and messages, with a progress
// line kept at the bottom of a terminal.
#ifndef KT_TOOLS_CONSOLE_H
#define KT_TOOLS_CONSOLE_H

#include <cstdarg>
#include <cstdio>
#include <string>

// The compiler's printf checks; the Windows build, with MinGW's C99
// printf, names that one when g++ builds it (gnu_printf).
#ifndef KT_PRINTF_ARCHETYPE
#define KT_PRINTF_ARCHETYPE printf
#endif

namespace ktcap {

// Whether `out` (stdout or stderr) is a terminal that takes escape codes:
// TERM is set and is not "dumb" (a Windows console takes them once the tool
// has turned them on, whatever TERM says). Nothing else is written with
// escape codes.
bool terminalTakesEscapes(std::FILE* out);

// Whether to print in color on `fd`: a terminal that takes escape codes,
// and NO_COLOR is not set (or empty). NO_COLOR leaves the progress line,
// which has no color.
bool terminalTakesColors(std::FILE* out);

// Main thread only.
class Console {
 public:
  // `terminal`: stdout is a terminal that takes escape codes, so a progress
  // line is shown (not when quiet).
  Console(bool quiet, bool terminal) : quietMode(quiet), onTerminal(terminal && !quiet) {}

  bool quiet() const { return quietMode; }
  bool terminal() const { return onTerminal; }

  // One line on stdout, unless quiet.
  __attribute__((format(KT_PRINTF_ARCHETYPE, 2, 3))) void say(const char* format, ...);
  // One line on stdout, also when quiet (the output of --list).
  __attribute__((format(KT_PRINTF_ARCHETYPE, 2, 3))) void result(const char* format, ...);
  // One line on stderr, always, after "kt-capture: ".
  __attribute__((format(KT_PRINTF_ARCHETYPE, 2, 3))) void error(const char* format, ...);

  // The progress line, redrawn now and after every line (terminal only).
  void setProgress(const std::string& text);
  // Takes the progress line away for good.
  void endProgress();

 private:
  void line(std::FILE* out, const char* prefix, const char* format, va_list args);
  void hideProgress();
  void showProgress();

  const bool quietMode;
  const bool onTerminal;
  std::string progress;
  bool shown = false;  // the progress line is on the screen
};

}  // namespace ktcap

#endif  // KT_TOOLS_CONSOLE_H
