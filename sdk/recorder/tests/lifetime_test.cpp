// lifetime_test.cpp - the recording SDK in a host process's lifetime: a
// host that exits while its threads still call, a host killed with
// SIGKILL, a host that forks. Each host is lifetime_host in a child
// process, with the simulator as the target.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "recording/format.h"
#include "recording/reader.h"
#include "testing/ChildProcess.h"
#include "testing/Deadline.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

constexpr auto kRun = std::chrono::seconds(30);

class LifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  ChildOptions host(const std::string& mode, const std::string& recording) {
    ChildOptions child;
    child.program = KT_LIFETIME_HOST;
    child.args = {KT_RECORDER_PATH, mode};
    child.env["KTREC_TARGET"] = KT_SIM_PATH;
    child.env["KTREC_DIR"] = recording;
    child.env["KTSIM_SCENARIO"] = "scanners=1;size=32x24;auto=0/0;fingeron_delay_us=0";
    // These hosts exit while their threads still call, or fork while the
    // journal's thread runs. Under AddressSanitizer the leak check at exit
    // stops every thread and locks the allocator, which a forked child
    // inherits locked and a running thread can crash: the check itself
    // hangs or fails. What is tested here is the host's own exit, so the
    // leak check is left out of these children.
    const char* asan = std::getenv("ASAN_OPTIONS");
    child.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    return child;
  }

  ktrec::Recording read(const std::string& recording) {
    ktrec::Recording r;
    const ktcap::Status readStatus = ktrec::readRecordingFolder(recording, &r);
    const std::string& problem = readStatus.message();
    EXPECT_TRUE(readStatus.ok()) << problem;
    return r;
  }

  TempDir dir{"kt-recorder-lifetime"};
};

// Threads that call on while main exits find what they touch still there:
// no crash, and the recording is written out whole.
TEST_F(LifetimeTest, AHostThatExitsWhileItsThreadsCallEndsCleanly) {
#if defined(__SANITIZE_THREAD__)
  const int runs = 10;  // each takes about a second under ThreadSanitizer
#else
  const int runs = 40;
#endif
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string recording = dir / ("exit-" + std::to_string(run));
    const ChildRun exited = runChild(host("exit", recording), kRun);
    ASSERT_EQ(exited.exitCode, 0) << describe(exited);
    const ktrec::Recording r = read(recording);
    EXPECT_EQ(r.incomplete, "");
    EXPECT_GE(r.calls.size(), 8u);
  }
}

// A killed host keeps every call that returned before the last batch:
// calls are written within about 20 ms, so once they are on disk a
// SIGKILL takes none of them back, and the recording reads as one that
// did not end cleanly.
TEST_F(LifetimeTest, AHostKilledWithSigkillKeepsItsCalls) {
  const std::string recording = dir / "killed";
  ChildOptions child = host("kill", recording);
  child.stdoutPath = dir / "kill.out";
  const pid_t pid = spawnChild(child);
  ASSERT_GT(pid, 0);
  const auto lines = [&] {
    const std::string calls = readFile(recording + "/calls.jsonl");
    return std::count(calls.begin(), calls.end(), '\n');
  };
  const bool written = waitUntil(
      [&] { return readFile(dir / "kill.out") == "made 250 calls\n" && lines() == 250; }, kRun);
  kill(pid, SIGKILL);
  const ChildExit killed = waitChild(pid, kRun);
  ASSERT_TRUE(written) << lines() << " lines, output: " << readFile(dir / "kill.out");
  EXPECT_EQ(killed.killSignal, SIGKILL);
  const ktrec::Recording r = read(recording);
  EXPECT_EQ(r.calls.size(), 250u);
  EXPECT_EQ(r.images.size(), 50u);
  EXPECT_NE(r.incomplete.find("no end.json"), std::string::npos) << r.incomplete;
}

// A forked child forwards its calls unrecorded and never touches the
// parent's journal: a child that exits does not hang, one that outlives
// its parent does not add to the recording.
TEST_F(LifetimeTest, AForkedChildNeitherHangsNorRecords) {
  const std::string recording = dir / "fork-exit";
  const ChildRun run = runChild(host("fork-exit", recording), kRun);
  ASSERT_FALSE(run.timedOut) << describe(run);
  EXPECT_EQ(run.exitCode, 0) << describe(run);
  EXPECT_EQ(run.out, "child status 0\n");
  const ktrec::Recording r = read(recording);
  EXPECT_EQ(r.calls.size(), 5u);
  EXPECT_EQ(r.incomplete, "");

  const std::string daemonRecording = dir / "daemon";
  const std::string done = dir / "daemon.done";
  ChildOptions daemon = host("daemon", daemonRecording);
  daemon.args.push_back(done);
  const ChildRun parent = runChild(daemon, kRun);
  EXPECT_EQ(parent.exitCode, 0) << describe(parent);
  ASSERT_TRUE(waitUntil([&] { return access(done.c_str(), F_OK) == 0; }, kRun));
  const ktrec::Recording d = read(daemonRecording);
  EXPECT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(d.incomplete, "");
}

}  // namespace
}  // namespace test
}  // namespace kt
