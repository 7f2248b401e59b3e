// kt-capture and its signals: SIGINT and SIGTERM stop a run in order and
// keep what it wrote; a second one ends the tool at once when the plug-in
// does not stop; a signal ignored at the start stays ignored. End to end
// through the tool, and the handler's last acts in a child process of this
// test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/png_writer.h"
#include "files/temporary_file.h"
#include "platform/signals.h"
#include "tool_run.h"
#include "tool_test_util.h"

namespace {

using kttest::describe;
using kttest::expectCapture;
using kttest::listDir;
using kttest::Outcome;
using kttest::PngFacts;
using kttest::readPng;
using kttest::runTool;
using kttest::TempDir;
using kttest::ToolRun;

// ---------------------------------------------------------------------------
// Interrupted runs: the files written so far stay whole, none is half
// written, no temporary file is left.

struct SignalCase {
  const char* name;
  int signo;
  int exitCode;
};

class KtCaptureSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(KtCaptureSignal, StopsCleanlyWithWholeFilesOnly) {
  const SignalCase& c = GetParam();
  TempDir work;
  const std::string outDir = work.path() + "/out";
  bool sent = false;
  ToolRun run;
  // Fingers every few milliseconds, so that files are being written when
  // the signal comes.
  run.args = {"--scenario", "scanners=2;auto=15/5", "--count", "999", "--out",
              outDir,       "--time-limit",         "60"};
  run.whileRunning = [&](pid_t pid, const std::string&) {
    if (sent) return;
    int images = 0;
    for (const std::string& name : listDir(outDir)) images += name[0] != '.';
    if (images >= 6) {
      kill(pid, c.signo);
      sent = true;
    }
  };
  const Outcome outcome = runTool(run);
  ASSERT_TRUE(sent) << describe(outcome);
  ASSERT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);

  std::map<std::string, std::set<int>> sequences;
  for (const std::string& name : listDir(outDir)) {
    ASSERT_NE(name[0], '.') << "temporary file left: " << name;
    if (name == "contact-sheet.png") continue;
    const std::size_t dash = name.rfind('-');
    ASSERT_NE(dash, std::string::npos) << name;
    sequences[name.substr(0, dash)].insert(std::atoi(name.c_str() + dash + 1));
    const PngFacts png = readPng(outDir + "/" + name);
    EXPECT_TRUE(png.decoded) << name << ": " << png.problem;
  }
  // Numbered from 1 without a gap.
  for (const auto& sensor : sequences) {
    EXPECT_EQ(*sensor.second.begin(), 1) << sensor.first;
    EXPECT_EQ(*sensor.second.rbegin(), static_cast<int>(sensor.second.size())) << sensor.first;
  }
  EXPECT_FALSE(sequences.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, KtCaptureSignal,
                         testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                         SignalCase{"Terminate", SIGTERM, 143}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A second signal while the plug-in does not stop: the SDK's abort does
// nothing and the capture waits for a finger that never comes, so the stop
// that the first signal starts never returns.

struct SecondSignalCase {
  const char* name;
  int first;
  int second;
  const char* secondName;
  int exitCode;
};

class KtCaptureSecondSignal : public testing::TestWithParam<SecondSignalCase> {};

TEST_P(KtCaptureSecondSignal, EndsAtOnceKeepingTheFilesWritten) {
  const SecondSignalCase& c = GetParam();
  TempDir work;
  const std::string outDir = work.path() + "/out";
  const std::string image = "Supr000001-001.png";
  int sent = 0;
  ToolRun run;
  run.args = {"--vendor", KT_STUCK_SDK_FILE, "--count", "3", "--out", outDir, "--time-limit", "60"};
  run.whileRunning = [&](pid_t pid, const std::string& err) {
    if (sent == 0 && listDir(outDir) == std::vector<std::string>{image}) {
      kill(pid, c.first);  // the one image is written; the next capture waits
      sent = 1;
    } else if (sent == 1 && err.find(": stopping") != std::string::npos) {
      kill(pid, c.second);  // the tool now waits in the stop
      sent = 2;
    }
  };
  const Outcome outcome = runTool(run);
  ASSERT_EQ(sent, 2) << describe(outcome);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
  EXPECT_NE(outcome.err.find(std::string("kt-capture: ") + c.secondName +
                             " again: exiting now, without waiting for the plug-in"),
            std::string::npos)
      << describe(outcome);
  // The image stays whole; no temporary file, no contact sheet.
  EXPECT_EQ(listDir(outDir), std::vector<std::string>{image});
  expectCapture(outDir + "/" + image, 64, 64, 19685);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KtCaptureSecondSignal,
    testing::Values(SecondSignalCase{"InterruptTwice", SIGINT, SIGINT, "SIGINT", 130},
                    SecondSignalCase{"InterruptThenTerminate", SIGINT, SIGTERM, "SIGTERM", 143},
                    SecondSignalCase{"TerminateTwice", SIGTERM, SIGTERM, "SIGTERM", 143}),
    [](const testing::TestParamInfo<SecondSignalCase>& info) {
      return std::string(info.param.name);
    });

// A signal while a batch of events is being handled: the rest of the batch
// is still shown after the stop. The SDK has A's finger-down, image and
// finger-up wait together, and sends SIGTERM while the tool stops A's
// capture after its image; A's finger-up is the next event of that batch.
TEST(KtCaptureSignalInABatch, KeepsTheEventsAlreadyTaken) {
  TempDir work;
  ToolRun run;
  run.args = {"--vendor", KT_STOPPING_SDK_FILE, "--count",      "1",
              "--out",    work.path() + "/out", "--time-limit", "30"};
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 143) << describe(outcome);
  const std::string& out = outcome.out;
  const std::size_t image = out.find("] image    Supr000001  1/1");
  ASSERT_NE(image, std::string::npos) << describe(outcome);
  EXPECT_NE(out.find("] up       Supr000001", image), std::string::npos) << describe(outcome);
  EXPECT_NE(out.find("  sensors seen   2"), std::string::npos) << describe(outcome);
}

// The handler's last acts, in a child: the terminal and the temporary files
// being written. Here the files are noted as the image writers note theirs,
// several at once as from parallel writers.
TEST(KtCaptureSecondSignalHandler, RemovesTheTemporaryFileAndExits) {
  TempDir work;
  const std::string kept = work.path() + "/kept.png";
  EXPECT_EXIT(
      {
        ktcap::prepareSignals();
        ktimg::GrayImage image;
        image.width = 2;
        image.height = 2;
        image.pixels.assign(4, 0x80);
        if (!ktcap::writeCapturePng(kept, image, 500, 500).ok()) std::exit(2);
        for (int i = 0; i < 3; ++i) {
          std::string pattern = work.path() + "/.half-written-" + std::to_string(i) + ".png.XXXXXX";
          std::vector<char> name(pattern.begin(), pattern.end());
          name.push_back('\0');
          int note = -1;
          std::string error;
          if (ktcap::temporaryFileNotes()->create(ktimg::systemFileSystem(), name.data(), 0600,
                                                  &note, &error) < 0) {
            std::exit(2);
          }
        }
        {
          ktcap::SignalsOpen open;
          raise(SIGTERM);  // the first: recorded
        }
        if (ktcap::arrivedSignal() != SIGTERM) std::exit(3);
        ktcap::openSignalsForGood();
        raise(SIGINT);  // the second: the end
        std::exit(4);
      },
      testing::ExitedWithCode(130), "kt-capture: SIGINT again: exiting now");
  EXPECT_EQ(listDir(work.path()), std::vector<std::string>{"kept.png"});
}

// ---------------------------------------------------------------------------
// A signal ignored at the start (a background job of a shell without job
// control) stays ignored, also when it comes while the tool is busy.

struct IgnoredCase {
  const char* name;
  int signo;
};

class KtCaptureIgnoredSignal : public testing::TestWithParam<IgnoredCase> {};

TEST_P(KtCaptureIgnoredSignal, NeverStopsTheRun) {
  const IgnoredCase& c = GetParam();
  TempDir work;
  const std::string outDir = work.path() + "/out";
  int sent = 0;
  ToolRun run;
  // Fingers every few milliseconds: the signals come while files are being
  // written, as well as while the tool waits.
  run.args = {"--scenario", "scanners=2;auto=15/5", "--count", "20", "--out",
              outDir,       "--time-limit",         "60"};
  run.ignoredSignals = {c.signo};
  run.whileRunning = [&](pid_t pid, const std::string&) {
    // Not before the tool has made its folder: until its exec the child
    // has the default action, and a signal then ends the child instead.
    if (access(outDir.c_str(), F_OK) != 0) return;
    kill(pid, c.signo);
    ++sent;
  };
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_GT(sent, 10);
  EXPECT_EQ(listDir(outDir).size(), 41u) << describe(outcome);  // 2 x 20 and the sheet
}

INSTANTIATE_TEST_SUITE_P(Signals, KtCaptureIgnoredSignal,
                         testing::Values(IgnoredCase{"Interrupt", SIGINT},
                                         IgnoredCase{"Terminate", SIGTERM}),
                         [](const testing::TestParamInfo<IgnoredCase>& info) {
                           return std::string(info.param.name);
                         });

// The same in one process, without timing: a signal that comes while the
// others are blocked is not waiting to be taken later.
TEST(KtCaptureIgnoredSignalHandler, LeavesNoPendingSignal) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        ktcap::prepareSignals();
        raise(SIGINT);
        raise(SIGTERM);  // handled: taken
        std::exit(ktcap::signalArrived() && ktcap::arrivedSignal() == SIGTERM &&
                          ktcap::finalSignal() == SIGTERM
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
