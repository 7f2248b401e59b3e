// kt-capture on a terminal: escape codes (the progress line, the colors of
// --check) only when TERM names a terminal that takes them; none when TERM
// is "dumb" or unset, and no color with NO_COLOR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "tool_test_util.h"

namespace {

struct TerminalRun {
  kt::test::ChildExit exit;
  std::string out;  // all the terminal got
};

// Reads what is there on `fd` now, waiting up to `ms` for the first bytes.
bool readSome(int fd, int ms, std::string* out) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, ms) <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;  // EIO: the terminal's other side has closed
  out->append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Runs the tool as the session leader of a new pseudo-terminal, TERM as
// given (nullopt: unset), and collects what the terminal gets.
TerminalRun runOnTerminal(const std::vector<std::string>& args,
                          const std::optional<std::string>& term,
                          const std::optional<std::string>& noColor) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    if (master >= 0) close(master);
    return run;
  }
  const std::string terminal = ptsname(master);
  kt::test::ChildOptions child;
  child.program = KT_CAPTURE_EXE;
  child.args = args;
  child.env = kttest::toolEnvironment({{"TERM", term}, {"NO_COLOR", noColor}});
  child.inChild = [&terminal]() {
    if (setsid() < 0) return false;
    const int tty = open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) return false;
    winsize size{24, 120, 0, 0};
    ioctl(tty, TIOCSWINSZ, &size);
    return dup2(tty, 0) >= 0 && dup2(tty, 1) >= 0 && dup2(tty, 2) >= 0;
  };
  const pid_t pid = kt::test::spawnChild(child);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close(master);
    return run;
  }
  run.exit =
      kt::test::waitChild(pid, std::chrono::seconds(30), [&]() { readSome(master, 0, &run.out); });
  while (readSome(master, 50, &run.out)) {
  }
  close(master);
  return run;
}

struct EscapeCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> term;
  bool escapes;
  std::optional<std::string> noColor = std::nullopt;  // NO_COLOR (nullopt: unset)
};

class TerminalEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalEscapes, OnlyWhenTermTakesThem) {
  const std::string noTerminal = kttest::pseudoTerminalMissing();
  if (!noTerminal.empty()) GTEST_SKIP() << noTerminal;
  const EscapeCase& c = GetParam();
  kttest::TempDir work;
  std::vector<std::string> args = c.args;
  if (args[0] == "--count") args.insert(args.end(), {"--out", work.path() + "/captures"});
  const TerminalRun run = runOnTerminal(args, c.term, c.noColor);
  ASSERT_FALSE(run.exit.timedOut) << run.out;
  EXPECT_EQ(run.exit.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find('\033') != std::string::npos, c.escapes) << run.out;
}

// The capture run shows its progress line for about a second before its
// one image per sensor is there; --check colors its level words.
INSTANTIATE_TEST_SUITE_P(
    Terms, TerminalEscapes,
    testing::Values(EscapeCase{"CaptureXterm", {"--count", "1"}, "xterm", true},
                    EscapeCase{"CaptureDumb", {"--count", "1"}, "dumb", false},
                    EscapeCase{"CaptureUnset", {"--count", "1"}, std::nullopt, false},
                    EscapeCase{"CheckXterm", {"--check"}, "xterm", true},
                    EscapeCase{"CheckDumb", {"--check"}, "dumb", false},
                    EscapeCase{"CheckUnset", {"--check"}, std::nullopt, false},
                    // no-color.org: any value but the empty one turns color off.
                    EscapeCase{"CheckNoColor", {"--check"}, "xterm", false, "1"},
                    EscapeCase{"CheckEmptyNoColor", {"--check"}, "xterm", true, ""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

}  // namespace
