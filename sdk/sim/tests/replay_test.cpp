// replay_test.cpp - the simulator playing a recording back (replay=DIR):
// the recorded results in order, the recorded images, exceptions, a capture
// that waits for the host's abort as the recorded one did, the end of the
// recorded world, the first differing call, and bad recordings.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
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

}  // namespace
}  // namespace ktsim_test
