// replay_test.cpp - the simulator playing a recording back (replay=DIR):
// the recorded results in order, the recorded images, exceptions, a capture
// that waits for the host's abort as the recorded one did, the end of the
// recorded world, the first differing call, and bad recordings.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "recording/fuzz/seed_format.h"
#include "sim_test_util.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace ktsim_test {
namespace {

class ReplayTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_TRUE(dir.ok());
    const std::string seed = kt::test::readFile(KT_RECORDING_SEEDS "/seed-valid");
    for (const auto& [name, bytes] : ktrec::splitSeed(seed)) {
      ASSERT_TRUE(kt::test::writeFile(dir / name, bytes));
    }
  }
  // Replays the seed recording fast, so that its moments have all passed.
  void replay() {
    StderrCapture err;
    ASSERT_EQ(ktsim_load_scenario(("replay=" + dir.path() + ";replay_speed=1000").c_str()), 0);
    ASSERT_EQ(err.finish(), "");
  }
  std::vector<void*> scanners() {
    int count = -1;
    EXPECT_EQ(UFS_GetScannerNumber(&count), 0);
    std::vector<void*> handles(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) EXPECT_EQ(UFS_GetScannerHandle(i, &handles[i]), 0);
    return handles;
  }

  kt::test::TempDir dir{"ktsim-replay"};
};

TEST_F(ReplayTest, TheRecordedWorldComesBackCallByCall) {
  replay();
  StderrCapture err;
  EXPECT_EQ(UFS_Init(), 0);
  const std::vector<void*> handles = scanners();
  ASSERT_EQ(handles.size(), 2u);
  char id[40];
  ASSERT_EQ(UFS_GetScannerID(handles[0], id), 0);
  EXPECT_STREQ(id, "SIM-A-\xE9");
  std::memset(id, 'x', sizeof id);
  ASSERT_EQ(UFS_GetScannerID(handles[1], id), 0);
  EXPECT_EQ(std::string(id, 40), "0123456789012345678901234567890123456789");

  int zero = 0;
  EXPECT_EQ(UFS_SetParameter(handles[0], 201, &zero), 0);
  EXPECT_EQ(UFS_CaptureSingleImage(handles[0]), 0);
  int w = 0, h = 0, dpi = 0;
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(handles[0], &w, &h, &dpi), 0);
  EXPECT_EQ(std::vector<int>({w, h, dpi}), std::vector<int>({8, 6, 500}));
  std::vector<unsigned char> pixels(48);
  ASSERT_EQ(UFS_GetCaptureImageBuffer(handles[0], pixels.data()), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[y * 8 + x], (x * 31 + y * 7) % 256);
  }
  int on = 1;
  EXPECT_EQ(UFS_IsFingerOn(handles[0], &on), 0);
  EXPECT_EQ(on, 0);  // the recording is over by now: no finger
  EXPECT_EQ(UFS_ClearCaptureImageBuffer(handles[0]), 0);
  try {
    UFS_CaptureSingleImage(handles[0]);
    ADD_FAILURE() << "the recorded exception did not come";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "injected");
  }
  // The recorded capture that an abort ended waits for the host's abort,
  // then returns the recorded code; after it the world has ended, and a
  // capture waits until it is aborted.
  for (const int expected : {-103, static_cast<int>(KTSIM_ERR_ABORTED)}) {
    auto capture = startCapture(handles[0]);
    // An abort before the call waits would be lost, as with hardware.
    ASSERT_TRUE(waitForWaitingCaptures(1));
    EXPECT_FALSE(capture->done(std::chrono::milliseconds(0)));
    EXPECT_EQ(UFS_AbortCapturing(handles[0]), 0);
    ASSERT_TRUE(capture->done(kDeadline));
    EXPECT_EQ(capture->get(), expected);
  }
  EXPECT_EQ(UFS_Uninit(), 0);
  EXPECT_EQ(err.finish(), "");  // the calls were the recorded ones
}

TEST_F(ReplayTest, TheFirstDifferentCallGetsOneLine) {
  replay();
  StderrCapture err;
  const std::vector<void*> handles = scanners();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(UFS_CaptureSingleImage(handles[0]), 0);  // the recording has SetParameter first
  int value = 0;
  UFS_SetParameter(handles[0], 7, &value);
  EXPECT_EQ(UFS_ClearCaptureImageBuffer(reinterpret_cast<void*>(0x1234)), KTSIM_ERR_HANDLE);
  EXPECT_EQ(err.finish(),
            "ktsim: replay: on the recording's scanner 1 the host's call 1 is "
            "UFS_CaptureSingleImage, the recording has UFS_SetParameter(201, 0) (the first "
            "difference; the replay goes on)\n");
}

TEST_F(ReplayTest, ABadRecordingGetsOneLineAndAnEmptyWorld) {
  ASSERT_EQ(unlink((dir / "img-000010.png").c_str()), 0);
  for (const std::string& folder : {dir.path(), dir / "missing"}) {
    SCOPED_TRACE(folder);
    StderrCapture err;
    EXPECT_EQ(ktsim_load_scenario(("replay=" + folder).c_str()), -1);
    const std::string line = err.finish();
    EXPECT_EQ(line.rfind("ktsim: cannot replay " + folder + ": ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(scanners().empty());
    EXPECT_EQ(UFS_Init(), 0);
  }
}

// A recording of one scanner, written by the test: `calls` are the lines
// after the monitor pass that gives out scanner 1 (their seq from 4 on),
// each image the bytes of the call that names it.
class MadeReplayTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_TRUE(dir.ok());
  }
  void write(const std::vector<std::string>& calls,
             const std::map<std::string, std::string>& images, int speed) {
    const std::string meta =
        "{\"format\":\"ktrec-recording\",\"version\":2,\"target\":{\"path\":\"/x\"},"
        "\"start\":{\"utc\":\"2026-01-01T00:00:00.000000Z\"}}\n";
    std::string lines =
        "{\"seq\":1,\"t\":0,\"d\":0,\"thread\":1,\"call\":\"UFS_Init\",\"ret\":0}\n"
        "{\"seq\":2,\"t\":1,\"d\":0,\"thread\":2,\"call\":\"UFS_GetScannerNumber\",\"ret\":0,"
        "\"count\":1}\n"
        "{\"seq\":3,\"t\":2,\"d\":0,\"thread\":2,\"call\":\"UFS_GetScannerHandle\",\"index\":0,"
        "\"ret\":0,\"outHandle\":1}\n";
    for (const std::string& call : calls) lines += call + "\n";
    ASSERT_TRUE(kt::test::writeFile(dir / "meta.json", meta));
    ASSERT_TRUE(kt::test::writeFile(dir / "calls.jsonl", lines));
    ASSERT_TRUE(kt::test::writeFile(dir / "end.json",
                                    "{\"calls\":" + std::to_string(calls.size() + 3) + "}\n"));
    for (const auto& [name, bytes] : images) ASSERT_TRUE(kt::test::writeFile(dir / name, bytes));
    StderrCapture err;
    ASSERT_EQ(ktsim_load_scenario(
                  ("replay=" + dir.path() + ";replay_speed=" + std::to_string(speed)).c_str()),
              0);
    ASSERT_EQ(err.finish(), "");
    EXPECT_EQ(UFS_Init(), 0);
    int count = 0;
    ASSERT_EQ(UFS_GetScannerNumber(&count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(UFS_GetScannerHandle(0, &scanner), 0);
  }
  static std::string line(int seq, std::int64_t t, std::int64_t d, const std::string& call,
                          const std::string& rest) {
    return "{\"seq\":" + std::to_string(seq) + ",\"t\":" + std::to_string(t) +
           ",\"d\":" + std::to_string(d) + ",\"thread\":3,\"call\":\"" + call +
           "\",\"handle\":1,\"ret\":0" + rest + "}";
  }

  kt::test::TempDir dir{"ktsim-made-replay"};
  void* scanner = nullptr;
};

// The host's buffer is the size last reported to it: a recorded image of
// another size is not written into it, the call fails, and the first
// difference says why.
TEST_F(MadeReplayTest, AnImageLargerThanTheReportedSizeIsNeverWritten) {
  write({line(4, 10, 0, "UFS_CaptureSingleImage", ""),
         line(5, 11, 0, "UFS_GetCaptureImageBufferInfo",
              ",\"width\":8,\"height\":6,\"resolution\":500"),
         line(6, 12, 0, "UFS_GetCaptureImageBuffer",
              ",\"image\":\"img-000006.gray\",\"imageWidth\":8,\"imageHeight\":6"),
         line(7, 20, 0, "UFS_CaptureSingleImage", ""),
         line(8, 21, 0, "UFS_GetCaptureImageBufferInfo",
              ",\"width\":30,\"height\":40,\"resolution\":500"),
         line(9, 22, 0, "UFS_GetCaptureImageBuffer",
              ",\"image\":\"img-000009.gray\",\"imageWidth\":30,\"imageHeight\":40")},
        {{"img-000006.gray", std::string(48, '\x11')},
         {"img-000009.gray", std::string(1200, '\x22')}},
        1000);
  StderrCapture err;
  int w = 0, h = 0, dpi = 0;
  ASSERT_EQ(UFS_CaptureSingleImage(scanner), 0);
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(scanner, &w, &h, &dpi), 0);
  std::vector<unsigned char> buffer(48 + 64, 0xAA);
  ASSERT_EQ(UFS_GetCaptureImageBuffer(scanner, buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 48), std::string(48, '\x11'));
  // The second size call's out-values are not taken (a null width): the
  // host's buffer is still 8x6 for all it knows.
  ASSERT_EQ(UFS_CaptureSingleImage(scanner), 0);
  UFS_GetCaptureImageBufferInfo(scanner, nullptr, &h, &dpi);
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_EQ(UFS_GetCaptureImageBuffer(scanner, buffer.data()), KTSIM_ERR_NO_IMAGE);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), 48 + 64);
  EXPECT_EQ(err.finish(),
            "ktsim: replay: on the recording's scanner 1 the recorded image is 30x40, but the "
            "size last reported to the host is 8x6; UFS_GetCaptureImageBuffer fails instead (the "
            "first difference; the replay goes on)\n");
}

// A capture aborted before its recorded moment gives that outcome to the
// next capture, and the calls after it are compared with the recorded calls
// that follow it.
TEST_F(MadeReplayTest, AnEarlyAbortLeavesTheRecordedCaptureAndItsStepToCome) {
  // The recorded capture takes 1 s: the host's abort comes long before.
  write({line(4, 10, 1000000, "UFS_CaptureSingleImage", ""),
         line(5, 1000011, 0, "UFS_GetCaptureImageBufferInfo",
              ",\"width\":8,\"height\":6,\"resolution\":500"),
         line(6, 1000012, 0, "UFS_GetCaptureImageBuffer",
              ",\"image\":\"img-000006.gray\",\"imageWidth\":8,\"imageHeight\":6"),
         line(7, 1000013, 0, "UFS_ClearCaptureImageBuffer", "")},
        {{"img-000006.gray", std::string(48, '\x11')}}, 1);
  StderrCapture err;
  auto early = startCapture(scanner);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  EXPECT_EQ(UFS_AbortCapturing(scanner), 0);
  ASSERT_TRUE(early->done(kDeadline));
  EXPECT_EQ(early->get(), KTSIM_ERR_ABORTED);
  // The next capture ends at the recorded moment, about 1 s after the start.
  // Had the abort lost that outcome, nothing recorded would be left to end
  // it: the bound fails the test within seconds instead of at the suite's
  // time-out.
  auto next = startCapture(scanner);
  ASSERT_TRUE(next->done(std::chrono::seconds(5)));
  EXPECT_EQ(next->get(), 0);
  int w = 0, h = 0, dpi = 0;
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(scanner, &w, &h, &dpi), 0);
  std::vector<unsigned char> buffer(48);
  ASSERT_EQ(UFS_GetCaptureImageBuffer(scanner, buffer.data()), 0);
  EXPECT_EQ(UFS_ClearCaptureImageBuffer(scanner), 0);
  EXPECT_EQ(err.finish(), "");
}

// Once the recording is over no finger comes any more, also on a scanner
// whose finger was last seen on.
TEST_F(MadeReplayTest, AFingerLastSeenOnIsOffAfterTheRecordingEnds) {
  write({line(4, 10, 0, "UFS_IsFingerOn", ",\"fingerOn\":1")}, {}, 1000);
  // At 1000 times the pace the recorded 10 µs passed long ago.
  int on = 1;
  EXPECT_EQ(UFS_IsFingerOn(scanner, &on), 0);
  EXPECT_EQ(on, 0);
  auto capture = startCapture(scanner);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  EXPECT_FALSE(capture->done(std::chrono::milliseconds(50)));
  EXPECT_EQ(UFS_AbortCapturing(scanner), 0);
  ASSERT_TRUE(capture->done(kDeadline));
}

}  // namespace
}  // namespace ktsim_test
