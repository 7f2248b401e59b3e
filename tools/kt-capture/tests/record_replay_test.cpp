// record_replay_test.cpp - a kt-capture session on the simulator recorded
// (two scanners, a capture error and an exception in the middle, an unplug
// during capture) and replayed through the plug-in: the replay shows the
// same sensors, the same events per sensor and byte-identical images, at
// the recorded pace and ten times faster, with the same capture outcomes in
// the same order and no difference reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recording/format.h"
#include "recording/reader.h"
#include "testing/ChildProcess.h"
#include "testing/Deadline.h"
#include "testing/Files.h"
#include "testing/LineClient.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

constexpr auto kRun = std::chrono::seconds(60);
constexpr auto kStep = std::chrono::seconds(20);
constexpr const char* kTimeLimit = "8";
constexpr int kCapture = ktrec::entryIndex("UFS_CaptureSingleImage");

// "kind sensor" for every event line of kt-capture's output, per sensor.
std::map<std::string, std::vector<std::string>> eventsBySensor(const std::string& out) {
  static const std::regex line(R"(^\[ *[0-9.]+\] (plug|unplug|down|up|image) +(Supr[0-9]+))");
  std::map<std::string, std::vector<std::string>> events;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) events[m[2]].push_back(m[1]);
  }
  return events;
}

// The outcomes of the recorded captures of each scanner, in order, up to
// and including the last one that took an image: a code, or "exception".
std::map<std::int64_t, std::vector<std::string>> captureOutcomes(const std::string& dir) {
  ktrec::Recording recording;
  std::string problem;
  EXPECT_TRUE(ktrec::readRecordingFolder(dir, &recording, &problem)) << problem;
  std::map<std::int64_t, std::vector<std::string>> all, upToLastImage;
  for (const ktrec::Call& call : recording.calls) {
    if (call.entry != kCapture) continue;
    auto& list = all[call.handle];
    list.push_back(call.threw ? "exception" : std::to_string(call.result));
    if (!call.threw && call.result == 0) upToLastImage[call.handle] = list;
  }
  return upToLastImage;
}

std::vector<std::string> imagesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : listDir(dir)) {
    if (name.rfind("Supr", 0) == 0) names.push_back(name);
  }
  return names;
}

class RecordReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  ChildOptions capture(const std::vector<std::string>& args) {
    ChildOptions child;
    child.program = KT_CAPTURE_EXE;
    child.args = {"--count", "3", "--time-limit", kTimeLimit};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.env["KTSIM_SCENARIO"] = std::nullopt;
    return child;
  }

  // Waits until kt-capture's output so far holds `text`.
  void expectOutput(const std::string& file, const std::string& text) {
    ASSERT_TRUE(waitUntil([&] { return readFile(file).find(text) != std::string::npos; }, kStep))
        << "no \"" << text << "\" in:\n"
        << readFile(file);
  }

  TempDir dir{"kt-record-replay"};
};

TEST_F(RecordReplayTest, AReplayShowsTheHostWhatTheRecordingSaw) {
  const std::string socket = dir / "sim.sock";
  const std::string recording = dir / "recording";
  const std::string out = dir / "record.out";
  ChildOptions child = capture({"--record", recording, "--out", dir / "recorded", "--scenario",
                                "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=64x48;dpi=500;"
                                "auto=off;fingeron_delay_us=1000;socket=" +
                                    socket});
  child.stdoutPath = out;
  child.stderrPath = dir / "record.err";
  const pid_t pid = spawnChild(child);
  ASSERT_GT(pid, 0);
  expectOutput(out, "plug     Supr000001");
  expectOutput(out, "plug     Supr000002");
  auto sim = LineClient::connect(socket);
  ASSERT_NE(sim, nullptr);
  const auto finger = [&](const char* id, bool on, const std::string& then) {
    ASSERT_EQ(sim->command(std::string("finger ") + id + (on ? " on" : " off")).rfind("ok", 0), 0u);
    expectOutput(out, then);
  };
  finger("SIM-A-000001", true, "image    Supr000001  1/3");
  // A's next capture fails with a code; the one after its second image throws.
  ASSERT_EQ(sim->command("fail UFS_CaptureSingleImage +1 1 -7").rfind("ok", 0), 0u);
  finger("SIM-A-000001", false, "up       Supr000001");
  finger("SIM-A-000001", true, "image    Supr000001  2/3");
  ASSERT_EQ(sim->command("throw UFS_CaptureSingleImage +1 1").rfind("ok", 0), 0u);
  finger("SIM-A-000001", false, "up       Supr000001\n[");
  finger("SIM-B-000002", true, "image    Supr000002  1/3");
  finger("SIM-B-000002", false, "up       Supr000002");
  // B is unplugged while its capture thread runs; the monitor sees it go.
  ASSERT_EQ(sim->command("detach SIM-B-000002").rfind("ok", 0), 0u);
  expectOutput(out, "unplug   Supr000002");
  finger("SIM-A-000001", true, "image    Supr000001  3/3");
  finger("SIM-A-000001", false, "up       Supr000001\n[");
  sim.reset();
  const ChildExit recorded = waitChild(pid, kRun);
  ASSERT_FALSE(recorded.timedOut);
  const std::string recordedOut = readFile(out);
  const auto events = eventsBySensor(recordedOut);
  ASSERT_EQ(events.size(), 2u) << recordedOut;
  EXPECT_EQ(events.at("Supr000002").back(), "unplug") << recordedOut;
  const auto outcomes = captureOutcomes(recording);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes.at(1), (std::vector<std::string>{"0", "-7", "0", "exception", "0"}));
  struct stat st;
  ASSERT_EQ(stat(recording.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (const char* speed : {"1", "10"}) {
    SCOPED_TRACE(std::string("replay_speed=") + speed);
    const std::string images = dir / (std::string("replayed-") + speed);
    const std::string again = dir / (std::string("recording-of-replay-") + speed);
    const ChildRun replay =
        runChild(capture({"--scenario", "replay=" + recording + ";replay_speed=" + speed,
                          "--record", again, "--out", images}),
                 kRun);
    ASSERT_FALSE(replay.timedOut) << describe(replay);
    EXPECT_EQ(replay.exitCode, recorded.exitCode) << describe(replay);
    EXPECT_EQ(eventsBySensor(replay.out), events) << describe(replay);
    EXPECT_EQ(replay.err.find("ktsim:"), std::string::npos) << replay.err;
    ASSERT_EQ(imagesIn(images), imagesIn(dir / "recorded"));
    for (const std::string& name : imagesIn(images)) {
      EXPECT_EQ(readFile(images + "/" + name), readFile(dir / "recorded/" + name)) << name;
    }
    EXPECT_EQ(captureOutcomes(again), outcomes);
  }
}

// A host that calls differently from the recorded one: one line names the
// first difference, and the replay goes on.
TEST_F(RecordReplayTest, AHostThatCallsDifferentlyGetsOneLine) {
  const std::string recording = dir / "recording";
  const ChildRun recorded =
      runChild(capture({"--record", recording, "--out", dir / "recorded", "--count", "2",
                        "--scenario", "scanners=1;size=32x24;auto=30/20;fingeron_delay_us=1000"}),
               kRun);
  ASSERT_EQ(recorded.exitCode, 0) << describe(recorded);
  // Every capture's UFS_SetParameter now says 1 where the plug-in sends 0.
  const std::string calls = readFile(recording + "/calls.jsonl");
  std::string edited = std::regex_replace(calls, std::regex("\"value\":0"), "\"value\":1");
  ASSERT_NE(edited, calls);
  ASSERT_EQ(chmod((recording + "/calls.jsonl").c_str(), 0600), 0);
  ASSERT_TRUE(writeFile(recording + "/calls.jsonl", edited));
  const ChildRun replay =
      runChild(capture({"--replay", recording, "--out", dir / "replayed", "--count", "2"}), kRun);
  EXPECT_EQ(replay.exitCode, 0) << describe(replay);
  EXPECT_NE(replay.err.find("ktsim: replay: on the recording's scanner 1 the host's call 1 is "
                            "UFS_SetParameter(201, 0), the recording has UFS_SetParameter(201, 1)"),
            std::string::npos)
      << replay.err;
  EXPECT_EQ(std::count(replay.err.begin(), replay.err.end(), '\n'), 1) << replay.err;
}

}  // namespace
}  // namespace test
}  // namespace kt
