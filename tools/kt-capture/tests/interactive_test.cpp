// Tests of kt-capture --interactive: the keys as the tool decodes them; the
// tool driven through a pipe, one key per line, as a script drives it; and
// through a pseudo-terminal, a key at a time, as a person does, with the
// terminal's mode put back however the run ends.
//
// Over 500 lines, kept whole: the pipe and the pseudo-terminal runs share one
// driver of the tool (Tool: the child, its pipe or terminal, the waits), and
// the key table beside them is short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "testing/Deadline.h"
#include "testing/LineClient.h"
#include "tool_test_util.h"

namespace {

using kttest::EnvChanges;
using kttest::expectCapture;
using kttest::listDir;
using kttest::readFile;
using kttest::TempDir;

using Clock = std::chrono::steady_clock;

// How long any one wait for the tool may take before the test gives up
// (generous: the sanitizer builds are slow to start).
constexpr double kWaitSeconds = 15.0;

// ---------------------------------------------------------------------------
// Decoding keys

struct DecodeCase {
  const char* name;
  ktcap::KeyDecoder::Mode mode;
  std::vector<std::string> reads;  // what successive reads of stdin return
  std::string keys;                // every key, the end of the input included
};

class KeyDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, GivesTheKeysInOrder) {
  const DecodeCase& c = GetParam();
  ktcap::KeyDecoder decoder(c.mode);
  std::string keys;
  for (const std::string& read : c.reads) keys += decoder.feed(read.data(), read.size());
  keys += decoder.finish();
  EXPECT_EQ(keys, c.keys);
}

constexpr auto kKeys = ktcap::KeyDecoder::Mode::Keys;
constexpr auto kLines = ktcap::KeyDecoder::Mode::Lines;

INSTANTIATE_TEST_SUITE_P(
    Input, KeyDecoding,
    testing::Values(
        DecodeCase{"EveryByteAKey", kKeys, {"f 1", "q"}, "f 1q"},
        DecodeCase{"ReturnIsNoKey", kKeys, {"f\r\n2\n"}, "f2"},
        // Up, Ctrl-Right, F1: skipped whole, also when split over reads.
        DecodeCase{"EscapeSequencesSkipped", kKeys, {"\x1b[A", "f\x1b[1;5C", "\x1bOPl"}, "fl"},
        DecodeCase{"EscapeSequenceSplit", kKeys, {"\x1b", "[", "1", "5~", "q"}, "q"},
        DecodeCase{"AltWithAKeyIsTheKey", kKeys, {"\x1b", "f"}, "f"},
        DecodeCase{"Utf8CharacterIsOneKey", kKeys, {"\xc3\xa9", "\xe2\x82", "\xac"}, "\xc3\xe2"},
        DecodeCase{"CtrlDQuits", kKeys, {"\x04"}, "q"},
        DecodeCase{"OneKeyPerLine", kLines, {"f\n", "  2 \n", "quit\n"}, "f2q"},
        DecodeCase{"BlankLinesAreNoKey", kLines, {"\n", " \t \n", "\r\n", "l\r\n"}, "l"},
        DecodeCase{"LineSplitOverReads", kLines, {"l", "ist\nf", "\n"}, "lf"},
        DecodeCase{"LastLineWithoutLineFeed", kLines, {"f\nq"}, "fq"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The tool as a child process, its stdin a pipe or a pseudo-terminal. Every
// read has a deadline, and a child still running at the end is killed.

enum class Input { Pipe, Terminal };

using Exit = kt::test::ChildExit;
using kt::test::describe;

class Tool {
 public:
  Tool(const std::vector<std::string>& args, const EnvChanges& env, const std::string& workDir,
       Input input)
      : inputKind(input) {
    kt::test::ChildOptions child;
    child.program = KT_CAPTURE_EXE;
    child.args = args;
    child.env = kttest::toolEnvironment(env);
    child.workDir = workDir;

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    std::string terminalName;
    if (input == Input::Pipe) {
      if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return;
      }
      writeFd = toChild[1];
      readFd = fromChild[0];
      child.stderrPath = logs.path() + "/stderr";
      child.inChild = [&] { return dup2(toChild[0], 0) == 0 && dup2(fromChild[1], 1) == 1; };
    } else {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
      }
      fcntl(master, F_SETFD, FD_CLOEXEC);
      terminalName = ptsname(master);
      // Kept open here: its mode is read after the tool has gone.
      terminalFd = open(terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminalFd < 0) {
        ADD_FAILURE() << "cannot open " << terminalName;
        return;
      }
      winsize size{24, 100, 0, 0};
      ioctl(terminalFd, TIOCSWINSZ, &size);
      // The mode the tool starts with, set and read before it exists: once
      // it runs, it may switch the mode at any moment.
      termios lineMode;
      if (tcgetattr(terminalFd, &lineMode) != 0) {
        ADD_FAILURE() << "cannot read the mode of " << terminalName;
        return;
      }
      lineMode.c_lflag |= ICANON | ECHO | ISIG;
      lineMode.c_oflag |= OPOST;
      if (tcsetattr(terminalFd, TCSANOW, &lineMode) != 0 ||
          tcgetattr(terminalFd, &modeAtStart) != 0) {
        ADD_FAILURE() << "cannot set line mode on " << terminalName;
        return;
      }
      writeFd = master;
      readFd = master;
      // A session of its own with the pseudo-terminal as its controlling
      // terminal, in the foreground: Ctrl-C there is a SIGINT to the tool.
      child.inChild = [&] {
        setsid();
        const int tty = open(terminalName.c_str(), O_RDWR);
        return tty >= 0 && ioctl(tty, TIOCSCTTY, 0) == 0 && dup2(tty, 0) == 0 &&
               dup2(tty, 1) == 1 && dup2(tty, 2) == 2;
      };
    }

    childPid = kt::test::spawnChild(child);
    if (toChild[0] >= 0) close(toChild[0]);
    if (fromChild[1] >= 0) close(fromChild[1]);
    if (childPid < 0) ADD_FAILURE() << "fork failed";
  }

  ~Tool() {
    if (childPid > 0 && !reaped) {
      kill(childPid, SIGKILL);
      waitpid(childPid, nullptr, 0);
    }
    for (int fd :
         {writeFd == master ? -1 : writeFd, readFd == master ? -1 : readFd, master, terminalFd}) {
      if (fd >= 0) close(fd);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  pid_t pid() const { return childPid; }
  // The terminal side of the pseudo-terminal (Input::Terminal).
  int terminal() const { return terminalFd; }
  // Its mode when the tool started (Input::Terminal).
  const termios& startMode() const { return modeAtStart; }

  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(writeFd, text.data() + done, text.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "cannot send '" << text << "' to the tool";
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // The end of stdin (Input::Pipe).
  void endInput() {
    if (inputKind == Input::Pipe && writeFd >= 0) {
      close(writeFd);
      writeFd = -1;
    }
  }

  // Reads output until `text` comes after what the last match took, or
  // until `seconds` have passed. Returns whether it came.
  bool expect(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + toDuration(seconds);
    for (;;) {
      const std::size_t found = output.find(text, matched);
      if (found != std::string::npos) {
        matched = found + text.size();
        return true;
      }
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (left <= 0.0 || !readSome(left)) return false;
    }
  }

  // Waits for the tool to end, reading its output meanwhile; kills it once
  // `seconds` have passed.
  Exit wait(double seconds) {
    const Exit exit = kt::test::waitChild(
        childPid, std::chrono::duration_cast<std::chrono::milliseconds>(toDuration(seconds)),
        [this] { readSome(0.02); });
    reaped = true;
    while (readSome(0.0)) {
    }
    return exit;
  }

  // What the tool has printed so far, for failure messages.
  std::string transcript() const {
    std::string text = "--- output\n" + output;
    if (inputKind == Input::Pipe) text += "--- stderr\n" + readFile(logs.path() + "/stderr");
    return text;
  }
  std::string errors() const { return readFile(logs.path() + "/stderr"); }

 private:
  static std::chrono::nanoseconds toDuration(double seconds) {
    return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
  }

  // One wait of at most `seconds` for output, and one read. False when
  // nothing came or the output has ended.
  bool readSome(double seconds) {
    if (readFd < 0 || outputEnded) return false;
    pollfd fd{readFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n <= 0) {
      outputEnded = true;
      return false;
    }
    output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  const Input inputKind;
  TempDir logs;
  pid_t childPid = -1;
  bool reaped = false;
  int writeFd = -1;  // the tool's stdin
  int readFd = -1;   // its stdout
  int master = -1;
  int terminalFd = -1;
  termios modeAtStart{};
  std::string output;
  std::size_t matched = 0;
  bool outputEnded = false;
};

// ---------------------------------------------------------------------------
// Scripts through a pipe: one key per line, the events and file names read
// back as they come.

struct Step {
  enum Kind { Send, Expect, Idle, EndInput };
  Kind kind;
  // Send: the keys; Expect: a text, "{out}" standing for the --out folder;
  // Idle: a scanner ID.
  std::string text;
};

Step send(const char* keys) { return {Step::Send, keys}; }
Step expect(const char* text) { return {Step::Expect, text}; }
// Waits, through the simulator's control socket ("{sock}" in the scenario),
// until the tool is in a capture on this scanner that waits for a finger,
// with the simulator's fingers left to the keys: from then on no image can
// come until a key places a finger.
Step idle(const char* scannerId) { return {Step::Idle, scannerId}; }
Step endInput() { return {Step::EndInput, ""}; }

// The number of captures waiting for a finger in a reply to `captures ID`
// ("ok ID calls=N waiting=W"), or -1.
int waitingCaptures(const std::string& reply) {
  const std::size_t at = reply.rfind(" waiting=");
  if (reply.rfind("ok ", 0) != 0 || at == std::string::npos) return -1;
  return std::atoi(reply.c_str() + at + 9);
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> args;  // after --interactive and --out
  std::vector<Step> steps;
  int exitCode;
  std::vector<std::string> files;  // in the --out folder, sorted
  const char* message;             // expected in stderr, or ""
};

class InteractiveScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(InteractiveScript, KeysPlaceAndLiftFingers) {
  const ScriptCase& c = GetParam();
  TempDir work;
  const std::string outDir = work.path() + "/out";
  const std::string socketPath = work.path() + "/sim.sock";
  std::vector<std::string> args{"--interactive", "--out", outDir};
  for (std::string arg : c.args) {
    const std::size_t at = arg.find("{sock}");
    if (at != std::string::npos) arg.replace(at, 6, socketPath);
    args.push_back(arg);
  }
  Tool tool(args, {}, work.path(), Input::Pipe);
  ASSERT_GT(tool.pid(), 0);
  std::unique_ptr<kt::test::LineClient> simulator;  // connected at the first Idle
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Send:
        tool.send(step.text);
        break;
      case Step::Expect: {
        std::string text = step.text;
        const std::size_t at = text.find("{out}");
        if (at != std::string::npos) text.replace(at, 5, outDir);
        ASSERT_TRUE(tool.expect(text, kWaitSeconds)) << "no '" << text << "'\n"
                                                     << tool.transcript();
        break;
      }
      case Step::Idle: {
        if (!simulator) simulator = kt::test::LineClient::connect(socketPath);
        ASSERT_NE(simulator, nullptr) << "no control socket at " << socketPath;
        std::string reply;
        ASSERT_TRUE(kt::test::waitUntil(
            [&] {
              reply = simulator->command("captures " + step.text);
              return waitingCaptures(reply) > 0;
            },
            std::chrono::seconds(static_cast<int>(kWaitSeconds))))
            << "no capture waits on " << step.text << ": " << reply << "\n"
            << tool.transcript();
        ASSERT_EQ(simulator->command("auto"), "ok auto=off")
            << "the simulator places fingers by itself\n"
            << tool.transcript();
        break;
      }
      case Step::EndInput:
        tool.endInput();
        break;
    }
  }
  const Exit exit = tool.wait(kWaitSeconds);
  ASSERT_EQ(exit.exitCode, c.exitCode) << describe(exit) << "\n" << tool.transcript();
  EXPECT_NE(tool.errors().find(c.message), std::string::npos) << tool.transcript();
  // Exactly these files: no image without a key, no temporary file.
  EXPECT_EQ(listDir(outDir), c.files) << tool.transcript();
  for (const std::string& name : c.files) {
    if (name != "contact-sheet.png") expectCapture(outDir + "/" + name, 300, 400, 19685);
  }
}

constexpr const char* kOneScanner = "ids=KEY-000007;auto=off";

INSTANTIATE_TEST_SUITE_P(
    Pipe, InteractiveScript,
    testing::Values(
        ScriptCase{"PlaceAndLiftTwice",
                   {"--scenario", kOneScanner},
                   {expect("interactive, any number of images per sensor"),
                    expect("plug     Supr000007  scanner KEY-000007"),
                    expect("select   Supr000007  key 1"), send("f\n"),
                    expect("place    Supr000007"), expect("down     Supr000007"),
                    expect("image    Supr000007  1  300x400 at 500 dpi  {out}/Supr000007-001.png"),
                    send("l\n"), expect(">1  Supr000007  scanner KEY-000007"),
                    expect("finger on   capturing      1 image"), send("f\n"),
                    expect("lift     Supr000007"), expect("up       Supr000007"), send("f\n"),
                    expect("image    Supr000007  2  300x400 at 500 dpi  {out}/Supr000007-002.png"),
                    send("f\n"), expect("up       Supr000007"), send("q\n"),
                    expect("Supr000007     2 images, 300x400 pixels at 500 dpi")},
                   0,
                   {"Supr000007-001.png", "Supr000007-002.png", "contact-sheet.png"},
                   ""},
        // The default scenario: two scanners, the fingers left to the keys
        // (auto=off; AutomaticFingersTurnedOff shows that nothing else
        // places one).
        ScriptCase{"SecondScannerOfTheDefaultScenario",
                   {},
                   {expect("scenario  scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;"
                           "dpi=500;auto=off"),
                    expect("plug     Supr000001"), expect("plug     Supr000002"), send("2\n"),
                    expect("select   Supr000002  key 2, scanner SIM-B-000002"), send("f\n"),
                    expect("image    Supr000002  1  "), send("q\n")},
                   0,
                   {"Supr000002-001.png", "contact-sheet.png"},
                   ""},
        // A scenario with automatic fingers: the keys decide all the same,
        // on the scanner a key names and on the other one, before the first
        // finger and after the lift.
        ScriptCase{
            "AutomaticFingersTurnedOff",
            {"--scenario", "ids=KEY-000007,KEY-000008;auto=20/20;socket={sock}"},
            {expect("plug     Supr000007"), expect("plug     Supr000008"), idle("KEY-000007"),
             idle("KEY-000008"), send("f\n"), expect("image    Supr000007  1  "), send("f\n"),
             expect("up       Supr000007"), idle("KEY-000007"), idle("KEY-000008"), send("q\n")},
            0,
            {"Supr000007-001.png", "contact-sheet.png"},
            ""},
        ScriptCase{"CountEndsTheRun",
                   {"--scenario", kOneScanner, "--count", "1"},
                   {expect("plug     Supr000007"), send("f\n"),
                    expect("image    Supr000007  1/1  "), expect("done     Supr000007")},
                   0,
                   {"Supr000007-001.png", "contact-sheet.png"},
                   ""},
        ScriptCase{"EndOfInputQuits",
                   {"--scenario", kOneScanner},
                   {expect("plug     Supr000007"), send("f\n"), expect("image    Supr000007  1  "),
                    endInput(), expect("quit     end of input")},
                   0,
                   {"Supr000007-001.png", "contact-sheet.png"},
                   ""},
        ScriptCase{
            "KeysThatDoNothing",
            {"--scenario", kOneScanner},
            {expect("plug     Supr000007"), send("x\n"), expect("key 'x' does nothing; ? for help"),
             send("7\n"), expect("no scanner 7: 1 sensor so far"), send("?\n"),
             expect("  q          quit"), send("quit\n")},
            0,
            {},
            ""},
        // The time limit, when given, ends the run as it ends any run.
        ScriptCase{"TimeLimitGiven",
                   {"--scenario", kOneScanner, "--time-limit", "2"},
                   {expect("interactive, any number of images per sensor into "),
                    expect(", time limit 2 s"), expect("plug     Supr000007"), send("f\n"),
                    expect("image    Supr000007  1  ")},
                   3,
                   {"Supr000007-001.png", "contact-sheet.png"},
                   "time limit (2 s) reached"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A person at a terminal: keys work without Return, nothing is echoed, the
// lines still start at the left margin, and the terminal gets its mode back
// whichever way the run ends.

struct TerminalCase {
  const char* name;
  const char* keys;  // typed to end the run; "" when a signal ends it
  int signo;         // sent when no keys are typed
  int exitCode;      // -1 when the tool dies of a signal
  int killSignal;
};

class InteractiveTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(InteractiveTerminal, RunsKeyAtATimeAndRestoresTheMode) {
  const std::string noTerminal = kttest::pseudoTerminalMissing();
  if (!noTerminal.empty()) GTEST_SKIP() << noTerminal;
  const TerminalCase& c = GetParam();
  TempDir work;
  const std::string outDir = work.path() + "/out";
  Tool tool({"--interactive", "--out", outDir, "--scenario", kOneScanner}, {}, work.path(),
            Input::Terminal);
  ASSERT_GT(tool.pid(), 0);
  const termios before = tool.startMode();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "the pseudo-terminal did not start in line mode";

  // Printed once the key mode is on.
  ASSERT_TRUE(tool.expect("keys: 1-9", kWaitSeconds)) << tool.transcript();
  termios during;
  ASSERT_EQ(tcgetattr(tool.terminal(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C would not interrupt";
  EXPECT_NE(during.c_oflag & OPOST, 0u) << "lines would not start at the left margin";

  ASSERT_TRUE(tool.expect("plug     Supr000007", kWaitSeconds)) << tool.transcript();
  tool.send("f");  // no Return
  ASSERT_TRUE(tool.expect("Supr000007-001.png\r\n", kWaitSeconds)) << tool.transcript();
  if (*c.keys != '\0') {
    tool.send(c.keys);
  } else {
    kill(tool.pid(), c.signo);
  }
  const Exit exit = tool.wait(kWaitSeconds);
  EXPECT_EQ(exit.exitCode, c.exitCode) << describe(exit) << "\n" << tool.transcript();
  EXPECT_EQ(exit.killSignal, c.killSignal) << describe(exit) << "\n" << tool.transcript();

  termios after;
  ASSERT_EQ(tcgetattr(tool.terminal(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Endings, InteractiveTerminal,
                         testing::Values(TerminalCase{"Quit", "q", 0, 0, 0},
                                         TerminalCase{"CtrlD", "\x04", 0, 0, 0},
                                         TerminalCase{"CtrlC", "\x03", 0, 130, 0},
                                         TerminalCase{"Terminate", "", SIGTERM, 143, 0},
                                         // Not one the tool stops on in order: it dies of it, and
                                         // puts the terminal's mode back first.
                                         TerminalCase{"HangUp", "", SIGHUP, -1, SIGHUP}),
                         [](const testing::TestParamInfo<TerminalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
