// record_replay_test.cpp - a kt-capture session on the simulator recorded
// (two scanners, a capture error and an exception in the middle, an unplug
// during capture) and replayed through the plug-in: the replay shows the
// same sensors, the same events per sensor and byte-identical images, at
// the recorded pace and ten times faster, with the same capture outcomes in
// the same order and no difference reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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
constexpr const char* kTimeLimit = "60";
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
  const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
  const std::string& problem = readStatus.message();
  EXPECT_TRUE(readStatus.ok()) << problem;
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

// Occurrences of `text` in `file`.
std::size_t occurrences(const std::string& file, const std::string& text) {
  const std::string all = readFile(file);
  std::size_t n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

std::size_t eventCount(const std::map<std::string, std::vector<std::string>>& events) {
  std::size_t n = 0;
  for (const auto& entry : events) n += entry.second.size();
  return n;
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

  // Waits until kt-capture's output so far holds `text` `times` times.
  void expectOutput(const std::string& file, const std::string& text, std::size_t times = 1) {
    ASSERT_TRUE(waitUntil([&] { return occurrences(file, text) >= times; }, kStep))
        << "not " << times << " times \"" << text << "\" in:\n"
        << readFile(file);
  }

  TempDir dir{"kt-record-replay"};
};

// The session's scanner B never gets all its images (it is unplugged), so
// a run would last its whole time limit: each run is ended with SIGINT once
// its output holds every event the recorded run had.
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
  const auto finger = [&](const char* id, bool on, const std::string& then, std::size_t times) {
    ASSERT_EQ(sim->command(std::string("finger ") + id + (on ? " on" : " off")).rfind("ok", 0), 0u);
    expectOutput(out, then, times);
  };
  // A fault armed for "the next capture" must reach A's: B's capture is
  // already waiting (in manual mode only its finger ends that), and A's
  // next one comes only after its finger is lifted.
  const auto armForA = [&](const std::string& command) {
    ASSERT_TRUE(waitUntil(
        [&] {
          return sim->command("captures SIM-B-000002").find(" waiting=1") != std::string::npos;
        },
        kStep));
    ASSERT_EQ(sim->command(command).rfind("ok", 0), 0u);
  };
  finger("SIM-A-000001", true, "image    Supr000001  1/3", 1);
  // A's next capture fails with a code; the one after its second image throws.
  armForA("fail UFS_CaptureSingleImage +1 1 -7");
  finger("SIM-A-000001", false, "up       Supr000001", 1);
  finger("SIM-A-000001", true, "image    Supr000001  2/3", 1);
  armForA("throw UFS_CaptureSingleImage +1 1");
  finger("SIM-A-000001", false, "up       Supr000001", 2);
  finger("SIM-B-000002", true, "image    Supr000002  1/3", 1);
  finger("SIM-B-000002", false, "up       Supr000002", 1);
  // B is unplugged while its capture thread runs; the monitor sees it go.
  ASSERT_EQ(sim->command("detach SIM-B-000002").rfind("ok", 0), 0u);
  expectOutput(out, "unplug   Supr000002");
  finger("SIM-A-000001", true, "image    Supr000001  3/3", 1);
  finger("SIM-A-000001", false, "up       Supr000001", 3);
  sim.reset();
  kill(pid, SIGINT);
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

  // Both replays at once: each is a process of its own.
  struct Replayed {
    std::string speed, images, again, out, err;
    pid_t pid = -1;
    ChildExit exit;
  };
  std::vector<Replayed> replays;
  for (const char* speed : {"1", "10"}) {
    Replayed r;
    r.speed = speed;
    r.images = dir / (std::string("replayed-") + speed);
    r.again = dir / (std::string("recording-of-replay-") + speed);
    r.out = dir / (std::string("replay-") + speed + ".out");
    r.err = dir / (std::string("replay-") + speed + ".err");
    ChildOptions replay = capture({"--scenario", "replay=" + recording + ";replay_speed=" + speed,
                                   "--record", r.again, "--out", r.images});
    replay.stdoutPath = r.out;
    replay.stderrPath = r.err;
    r.pid = spawnChild(replay);
    ASSERT_GT(r.pid, 0);
    replays.push_back(r);
  }
  for (Replayed& r : replays) {
    const bool complete = waitUntil(
        [&] { return eventCount(eventsBySensor(readFile(r.out))) >= eventCount(events); }, kRun);
    kill(r.pid, SIGINT);
    r.exit = waitChild(r.pid, kRun);
    EXPECT_TRUE(complete) << "replay_speed=" << r.speed << ":\n" << readFile(r.out);
  }
  for (const Replayed& r : replays) {
    SCOPED_TRACE("replay_speed=" + r.speed);
    const std::string replayOut = readFile(r.out);
    const std::string replayErr = readFile(r.err);
    ASSERT_FALSE(r.exit.timedOut) << replayOut;
    EXPECT_EQ(r.exit.exitCode, recorded.exitCode) << replayOut << replayErr;
    EXPECT_EQ(eventsBySensor(replayOut), events) << replayOut;
    EXPECT_EQ(replayErr.find("ktsim:"), std::string::npos) << replayErr;
    ASSERT_EQ(imagesIn(r.images), imagesIn(dir / "recorded"));
    for (const std::string& name : imagesIn(r.images)) {
      EXPECT_EQ(readFile(r.images + "/" + name), readFile(dir / "recorded/" + name)) << name;
    }
    EXPECT_EQ(captureOutcomes(r.again), outcomes);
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

// A recording that stops part-way (here each file is limited to 4 KiB, as a
// full disk would): kt-capture exits with status 1 and says so, and what
// was written reads as a recording of its whole calls.
TEST_F(RecordReplayTest, ARecordingThatCannotBeWrittenMakesTheRunFail) {
  const std::string recording = dir / "recording";
  ChildOptions child =
      capture({"--record", recording, "--out", dir / "recorded", "--count", "5", "--scenario",
               "scanners=1;size=32x24;auto=30/20;fingeron_delay_us=1000"});
  child.ignoredSignals = {SIGXFSZ};
  child.inChild = [] {
    const rlimit small{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
  };
  const ChildRun run = runChild(child, kRun);
  EXPECT_EQ(run.exitCode, 1) << describe(run);
  EXPECT_NE(run.err.find("ktrec: cannot write calls.jsonl"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--record: the recording in " + recording + " is incomplete"),
            std::string::npos)
      << run.err;
  ktrec::Recording r;
  const ktcap::Status readStatus = ktrec::readRecordingFolder(recording, &r);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
  EXPECT_GT(r.calls.size(), 10u);
  EXPECT_NE(r.incomplete.find("no end.json"), std::string::npos) << r.incomplete;
}

// A replay reads its whole recording while the simulated SDK loads: the
// time limit holds during that too. 200,000 captures each ended by an abort
// take far longer to read than the 0.3 s allowed.
TEST_F(RecordReplayTest, TheTimeLimitHoldsWhileALongRecordingLoads) {
  const std::string recording = dir / "long";
  ASSERT_EQ(mkdir(recording.c_str(), 0700), 0);
  std::string calls =
      "{\"seq\":1,\"t\":0,\"d\":0,\"thread\":1,\"call\":\"UFS_Init\",\"ret\":0}\n"
      "{\"seq\":2,\"t\":1,\"d\":0,\"thread\":2,\"call\":\"UFS_GetScannerNumber\",\"ret\":0,"
      "\"count\":0}\n";
  std::int64_t seq = 3;
  for (int i = 0; i < 200000; ++i, seq += 2) {
    const std::string t = std::to_string(10 + 20 * i);
    calls += "{\"seq\":" + std::to_string(seq) + ",\"t\":" + t +
             ",\"d\":10,\"thread\":3,\"call\":\"UFS_CaptureSingleImage\",\"handle\":1,"
             "\"ret\":-103}\n{\"seq\":" +
             std::to_string(seq + 1) + ",\"t\":" + t +
             ",\"d\":1,\"thread\":1,\"call\":\"UFS_AbortCapturing\",\"handle\":1,\"ret\":0}\n";
  }
  ASSERT_TRUE(writeFile(recording + "/calls.jsonl", calls));
  ASSERT_TRUE(writeFile(recording + "/meta.json",
                        "{\"format\":\"ktrec-recording\",\"version\":2,\"target\":{\"path\":"
                        "\"/x\"},\"start\":{\"utc\":\"x\"}}\n"));
  ChildOptions child = capture({"--replay", recording, "--out", dir / "out"});
  child.args[3] = "0.3";  // --time-limit
  const ChildRun run = runChild(child, kRun);
  ASSERT_FALSE(run.timedOut) << describe(run);
  EXPECT_EQ(run.exitCode, 1) << describe(run);
  EXPECT_NE(run.err.find("kt-capture: the time limit passed while the SDK was loading"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace test
}  // namespace kt
