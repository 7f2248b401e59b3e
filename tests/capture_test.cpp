// The capture loop against the simulator (ServiceFixture.h): what a
// failed, throwing or missing vendor call does to a capture, image sizes the
// loop refuses, bytes the SDK did not write, the finger poll's pace, and the
// stop that ends each of the loop's pauses at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "ktsim.h"
#include "service/KtCaptureSupremaTesting.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {
namespace {

using Capture = Service;

TEST_F(Capture, MissingEntryPointsMakeNoSensorsAndNoImages) {
  struct Case {
    const char* hidden;
    bool sensors;
    bool fingerDown;
  } cases[] = {
      {"UFS_GetScannerNumber", false, false},     {"UFS_GetScannerHandle", false, false},
      {"UFS_CaptureSingleImage", true, false},    {"UFS_GetCaptureImageBufferInfo", true, false},
      {"UFS_GetCaptureImageBuffer", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hidden);
    TestEnv caseEnv;
    caseEnv.pauseDivisor = 100;
    caseEnv.hide(c.hidden);
    ScopedEnv caseScoped(&caseEnv);
    ktsim_reset();
    rec.clear();
    KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
    ASSERT_EQ(initialize(), CAP_OK);
    // Two monitor cycles: each waits in 50 pauses.
    ASSERT_TRUE(waitUntil([&] { return caseEnv.pauses.load() >= 2 * kMonitorSteps; }));
    EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG) > 0, c.sensors);
    if (c.sensors) {
      ASSERT_EQ(start("Supr000001"), CAP_OK);
      ktsim_set_finger(h, 1);
      // Retries go on, paced by the pause.
      const long before = ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer);
      const long pauses = caseEnv.pauses.load();
      ASSERT_TRUE(waitUntil([&] { return caseEnv.pauses.load() > pauses + 20; }));
      if (std::string(c.hidden) != "UFS_CaptureSingleImage") {
        EXPECT_GT(ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer), before);
      }
      EXPECT_EQ(rec.count(CAP_EVENT_FINGER_DOWN), 0);
      EXPECT_EQ(rec.count(kImage), 0);
    }
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
}

TEST_F(Capture, WithoutIsFingerOnTheFingerCountsAsOnUntilTheStop) {
  env.hide("UFS_IsFingerOn");
  const KtSimHandle h = restingFinger();
  // Without the poll the loop waits for the stop in pauses of 1 s; three
  // more of them begin after the lift without a FINGER_UP.
  const long waits = env.pausesOf(1000);
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(waitUntil([&] { return env.pausesOf(1000) >= waits + 3; }));
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 0);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_CaptureSingleImage), 1);
  finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); });
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 1);
}

TEST_F(Capture, BadImageSizesAndFailedReadsCountAsFailedCaptures) {
  struct Case {
    int width, height;
    int failEntry;  // -1: none
  } cases[] = {
      {0, 16, -1},
      {16, 0, -1},
      {-5, 16, -1},
      {70000, 70000, -1},  // the product overflows 32 bits
      {16384, 16385, -1},  // just over 256 MiB
      {16, 16, KTSIM_UFS_GetCaptureImageBufferInfo},
      {16, 16, KTSIM_UFS_GetCaptureImageBuffer},
  };
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " fail " << c.failEntry);
    rec.clear();
    ktsim_override_info(h, c.width, c.height, 500);
    if (c.failEntry >= 0) ktsim_fail(c.failEntry, 1, -1, 9);
    const long clears = ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer);
    const long captures = ktsim_calls(KTSIM_UFS_CaptureSingleImage);
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    ktsim_set_finger(h, 1);
    ASSERT_TRUE(waitUntil([&] {
      return ktsim_calls(KTSIM_UFS_CaptureSingleImage) >= captures + 3 &&
             ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer) >= clears + 3;
    }));
    finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); });
    ktsim_set_finger(h, 0);
    ktsim_clear_failures();
    EXPECT_EQ(rec.count(CAP_EVENT_FINGER_DOWN), 0);
    EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 0);
    EXPECT_EQ(rec.count(kImage), 0);
  }
  ktsim_override_info(h, 16, 16, 500);
}

TEST_F(Capture, ThrowingCaptureCallsAreRetried) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  ktsim_throw(KTSIM_UFS_CaptureSingleImage, 1, 3);
  ktsim_set_finger(h, 1);
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  EXPECT_GE(ktsim_calls(KTSIM_UFS_CaptureSingleImage), 4);
  EXPECT_TRUE(finishesWithin([&] { service->stopCapture("Supr000001"); }));
}

// Records the length of every short pause.
class PaceEnv : public TestEnv {
 public:
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    {
      std::lock_guard<std::mutex> lock(lengthsMutex);
      lengths.push_back(micros);
    }
    TestEnv::pauseForMicros(pause, micros, flag, until);
  }
  std::vector<std::uint32_t> pauseLengths() {
    std::lock_guard<std::mutex> lock(lengthsMutex);
    return lengths;
  }

 private:
  std::mutex lengthsMutex;
  std::vector<std::uint32_t> lengths;  // guarded by lengthsMutex
};

// An SDK that answers UFS_IsFingerOn from a cached state is polled at most
// once per 2 ms: every fast poll is followed by a pause for the rest of it.
TEST_F(Capture, AFingerRestingOnAFastSdkIsPolledAtMostEvery2Ms) {
  PaceEnv paceEnv;
  paceEnv.pauseDivisor = 100;
  ScopedEnv scopedPace(&paceEnv);
  restingFinger();
  const long first = ktsim_calls(KTSIM_UFS_IsFingerOn);
  ASSERT_TRUE(waitUntil([&] { return ktsim_calls(KTSIM_UFS_IsFingerOn) >= first + 20; }));
  const long polls = ktsim_calls(KTSIM_UFS_IsFingerOn);
  const std::vector<std::uint32_t> lengths = paceEnv.pauseLengths();
  // A poll that itself took 2 ms or more is followed by no pause, so allow
  // some of those on a loaded machine; back-to-back polling makes millions.
  EXPECT_GE(static_cast<long>(lengths.size()), polls / 2 - 1) << polls << " polls";
  for (std::uint32_t micros : lengths) {
    EXPECT_GT(micros, 0u);
    EXPECT_LE(micros, 2000u);
  }
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 0);
  // Lifting is still seen: the finger-up follows.
  ktsim_set_finger(ktsim_find("SIM-A-000001"), 0);
  EXPECT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
}

// A vendor call slower than 2 ms sets the pace itself: no pause at all.
TEST_F(Capture, ASlowFingerCallIsPolledBackToBack) {
  PaceEnv paceEnv;
  paceEnv.pauseDivisor = 100;
  ScopedEnv scopedPace(&paceEnv);
  ktsim_set_delay_us(KTSIM_UFS_IsFingerOn, 3000);
  restingFinger();
  const long first = ktsim_calls(KTSIM_UFS_IsFingerOn);
  ASSERT_TRUE(waitUntil([&] { return ktsim_calls(KTSIM_UFS_IsFingerOn) >= first + 5; }));
  EXPECT_TRUE(paceEnv.pauseLengths().empty());
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
}

// Stretches one kind of pause of the capture loop to a minute; counts the
// stretched pauses begun.
class StretchEnv : public TestEnv {
 public:
  unsigned stretchMs = 0;      // pauses asked for this long (0: none)
  bool stretchMicros = false;  // the finger poll's pace
  std::atomic<int> stretched{0};
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    if (ms != stretchMs) return TestEnv::pauseFor(pause, ms, flag, until);
    ++stretched;
    EnvWrapper::pauseFor(pause, kMinute, flag, until);
  }
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    if (!stretchMicros) return TestEnv::pauseForMicros(pause, micros, flag, until);
    ++stretched;
    EnvWrapper::pauseFor(pause, kMinute, flag, until);
  }

 private:
  static constexpr unsigned kMinute = 60 * 1000;
};

// A stop ends each pause of the capture loop at once, however long it is:
// the pace between two finger polls, the pause after a failed capture call,
// and the wait for the stop when the library has no UFS_IsFingerOn. Without
// the stop's wake each would last its minute; the deadline, generous beside
// a stop of well under a millisecond, fails the test within seconds.
TEST_F(Capture, AStopEndsEachPauseOfTheLoopAtOnce) {
  struct Case {
    const char* name;
    unsigned stretchMs;
    bool stretchMicros;
    const char* hidden;  // an entry point the library lacks, or nullptr
    bool failCapture;    // every capture call fails
    int fingerUps;       // after the stop
  } cases[] = {
      {"between two finger polls", 0, true, nullptr, false, 1},
      {"after a failed capture call", kRetryPauseMs, false, nullptr, true, 0},
      {"waiting for the stop without UFS_IsFingerOn", kNoFingerPollWaitMs, false, "UFS_IsFingerOn",
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StretchEnv caseEnv;
    caseEnv.pauseDivisor = 100;
    caseEnv.stretchMs = c.stretchMs;
    caseEnv.stretchMicros = c.stretchMicros;
    if (c.hidden != nullptr) caseEnv.hide(c.hidden);
    ScopedEnv caseScoped(&caseEnv);
    ktsim_reset();
    rec.clear();
    KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
    if (c.failCapture) ktsim_fail(KTSIM_UFS_CaptureSingleImage, 1, -1, 5);
    ASSERT_EQ(initialize(), CAP_OK);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    ktsim_set_finger(h, 1);
    ASSERT_TRUE(waitUntil([&] { return caseEnv.stretched.load() > 0; }));
    finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); },
                   std::chrono::seconds(5));
    EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), c.fingerUps);
    ktsim_clear_failures();
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
}

// The abort is sent again only while the capture thread is inside the
// capture call (where an early abort can be lost), never while it is in a
// host callback: a stop during a long image callback sends one abort, though
// the stopper wakes many times while it waits.
TEST_F(Capture, AStopDuringAHostCallbackSendsOneAbort) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  std::atomic<bool> inImage{false}, stopperWaited{false};
  rec.onImage = [&](const char*) {
    inImage = true;
    const long repeats = env.pausesOf(kAbortRepeatMs);
    stopperWaited = waitUntil([&] { return env.pausesOf(kAbortRepeatMs) >= repeats + 10; });
  };
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(waitUntil([&] { return inImage.load(); }));
  const long aborts = ktsim_calls(KTSIM_UFS_AbortCapturing);
  finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); });
  EXPECT_TRUE(stopperWaited);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_AbortCapturing) - aborts, 1);
  EXPECT_TRUE(wellFormed(rec.fingerSequence("Supr000001")));
}

// A failing UFS_IsFingerOn ends the wait for the finger to leave at once:
// FINGER_UP follows, and so does the next capture call, the finger still on.
TEST_F(Capture, AFailingFingerCallEndsTheWaitAtOnce) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  ktsim_fail(KTSIM_UFS_IsFingerOn, 1, -1, 4);
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 2));
  finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); });
  // One poll per image, each failed at once (the stop may come before the
  // last image's poll).
  const long polls = ktsim_calls(KTSIM_UFS_IsFingerOn);
  EXPECT_LE(polls, rec.count(kImage));
  EXPECT_GE(polls, rec.count(kImage) - 1);
  EXPECT_TRUE(wellFormed(rec.fingerSequence("Supr000001")));
}

// Every allocation comes filled with a byte pattern, as reused heap memory
// would be.
class DirtyHeapEnv : public TestEnv {
 public:
  static constexpr unsigned char kStale = 0xAB;
  void* allocate(std::size_t bytes) override {
    void* memory = TestEnv::allocate(bytes);
    if (memory != nullptr) std::memset(memory, kStale, bytes);
    return memory;
  }
};

// Bytes that the SDK did not write reach the host as 0, never as what the
// heap held before: an SDK reporting a larger size than it writes, and one
// reporting success without writing, both after an image of another size
// and after one of the same size (the loop keeps its buffer while the size
// stays: the earlier image must not show through).
TEST_F(Capture, ImageBytesTheSdkDidNotWriteAreZero) {
  constexpr int kSide = 100;
  constexpr int kReported = 120;
  constexpr unsigned char kFed = 0x11;
  DirtyHeapEnv dirtyEnv;
  dirtyEnv.pauseDivisor = 100;
  ScopedEnv scopedDirty(&dirtyEnv);
  KtSimHandle h = ktsim_attach("SIM-A-000001", kSide, kSide, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  const std::vector<unsigned char> fed(kSide * kSide, kFed);

  // Reported 120x120, written 100x100 at the reported row length.
  ASSERT_EQ(ktsim_feed_image(h, fed.data(), kSide, kSide), 0);
  ASSERT_EQ(ktsim_override_info(h, kReported, kReported, 500), 0);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
  // Reported success without a byte written.
  ASSERT_EQ(ktsim_override_info(h, kSide, kSide, 500), 0);
  ktsim_fail(KTSIM_UFS_GetCaptureImageBuffer, 1, -1, 0);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 2));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 2));
  // A whole image of that size, then the same size again without a byte
  // written.
  ktsim_clear_failures();
  ASSERT_EQ(ktsim_feed_image(h, fed.data(), kSide, kSide), 0);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 3));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 3));
  ktsim_fail(KTSIM_UFS_GetCaptureImageBuffer, 1, -1, 0);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 4));
  ktsim_set_finger(h, 0);
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });

  const std::vector<Image> images = rec.imageSnapshot();
  ASSERT_EQ(images.size(), 4u);
  ASSERT_EQ(images[0].width, kReported);
  ASSERT_EQ(images[0].height, kReported);
  int wrong = 0;
  for (int y = 0; y < kReported; ++y) {
    for (int x = 0; x < kReported; ++x) {
      const unsigned char expected = x < kSide && y < kSide ? kFed : 0;
      wrong += images[0].pixels[static_cast<std::size_t>(y) * kReported + x] != expected;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << kReported * kReported << " pixels";
  const std::vector<unsigned char> zero(kSide * kSide, 0);
  ASSERT_EQ(images[1].pixels.size(), zero.size());
  EXPECT_EQ(zero, images[1].pixels);
  EXPECT_EQ(fed, images[2].pixels);
  EXPECT_EQ(zero, images[3].pixels) << "the image before shows through";
}

}  // namespace
}  // namespace test
}  // namespace kt
