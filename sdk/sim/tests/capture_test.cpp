// Blocking capture, its release, and the finger modes.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "sim_test_util.h"

namespace ktsim_test {
namespace {

using CaptureTest = SimTest;

TEST_F(CaptureTest, WaitingCaptureIsReleasedByEachReleaser) {
  struct Case {
    const char* name;
    std::function<void(KtSimHandle)> release;
    int expected;
  };
  const std::vector<Case> cases = {
      {"finger placed", [](KtSimHandle h) { ktsim_set_finger(h, 1); }, KTSIM_OK},
      {"automatic mode begins", [](KtSimHandle) { ktsim_set_auto(60000, 1000); }, KTSIM_OK},
      {"abort", [](KtSimHandle h) { EXPECT_EQ(UFS_AbortCapturing(h), 0); }, KTSIM_ERR_ABORTED},
      {"detach", [](KtSimHandle h) { EXPECT_EQ(ktsim_detach(h), 0); }, KTSIM_ERR_DETACHED},
      {"reset", [](KtSimHandle) { ktsim_reset(); }, KTSIM_ERR_DETACHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    KtSimHandle h = ktsim_attach("KTSIM-RELEASE", 64, 80, 500);
    auto capture = startCapture(h);
    ASSERT_TRUE(waitForWaitingCaptures(1));
    c.release(h);
    ASSERT_TRUE(capture->done(kDeadline));
    EXPECT_EQ(capture->get(), c.expected);
    EXPECT_EQ(ktsim_waiting_captures(), 0);
  }
}

TEST_F(CaptureTest, AbortReleasesOnlyTheCaptureOfItsScanner) {
  KtSimHandle a = ktsim_attach("KTSIM-AAAAAA", 64, 80, 500);
  KtSimHandle b = ktsim_attach("KTSIM-BBBBBB", 64, 80, 500);
  auto captureA = startCapture(a);
  auto captureB = startCapture(b);
  ASSERT_TRUE(waitForWaitingCaptures(2));

  UFS_AbortCapturing(a);
  ASSERT_TRUE(captureA->done(kDeadline));
  EXPECT_EQ(captureA->get(), KTSIM_ERR_ABORTED);
  // B is counted as waiting: it passed its abort check and sleeps.
  ASSERT_TRUE(waitForWaitingCaptures(1));
  EXPECT_FALSE(captureB->done(std::chrono::milliseconds(0)));

  ktsim_set_finger(b, 1);
  ASSERT_TRUE(captureB->done(kDeadline));
  EXPECT_EQ(captureB->get(), KTSIM_OK);
}

// Like hardware, an abort only reaches a capture that is waiting at that
// moment; neither an early abort nor one already used carries over.
TEST_F(CaptureTest, AbortIsNotSticky) {
  KtSimHandle h = ktsim_attach("KTSIM-ABORTS", 64, 80, 500);
  EXPECT_EQ(UFS_AbortCapturing(h), 0);

  // Counted as waiting only after its abort check: the early abort did
  // not release it.
  auto first = startCapture(h);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  EXPECT_FALSE(first->done(std::chrono::milliseconds(0)));
  UFS_AbortCapturing(h);
  ASSERT_TRUE(first->done(kDeadline));
  EXPECT_EQ(first->get(), KTSIM_ERR_ABORTED);

  auto second = startCapture(h);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  EXPECT_FALSE(second->done(std::chrono::milliseconds(0)));
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(second->done(kDeadline));
  EXPECT_EQ(second->get(), KTSIM_OK);
}

// With a capture wait delay, an abort that comes after the call was entered
// but before it waits is lost and counted; the next abort releases it.
TEST_F(CaptureTest, AbortBeforeTheDelayedWaitIsLost) {
  KtSimHandle h = ktsim_attach("KTSIM-LATE", 64, 80, 500);
  ktsim_set_capture_wait_delay_us(300000);
  auto capture = startCapture(h);
  ASSERT_TRUE(waitUntil([] { return ktsim_calls(KTSIM_UFS_CaptureSingleImage) == 1; }));
  EXPECT_EQ(UFS_AbortCapturing(h), 0);
  ASSERT_TRUE(waitForWaitingCaptures(1)) << "the call waits, the abort notwithstanding";
  EXPECT_EQ(ktsim_lost_aborts(), 1);
  EXPECT_FALSE(capture->done(std::chrono::milliseconds(0)));
  EXPECT_EQ(UFS_AbortCapturing(h), 0);
  ASSERT_TRUE(capture->done(kDeadline));
  EXPECT_EQ(capture->get(), KTSIM_ERR_ABORTED);
  EXPECT_EQ(ktsim_lost_aborts(), 1);
  ktsim_reset();
  EXPECT_EQ(ktsim_lost_aborts(), 0);
}

// A large image takes seconds to render after the finger came: an abort, a
// detach or a reset in that time ends the capture: the time limit of a run
// does not wait for it.
TEST_F(CaptureTest, AStopEndsARenderInProgress) {
  const struct {
    const char* name;
    std::function<void(KtSimHandle)> stop;
    int result;
  } cases[] = {
      {"abort", [](KtSimHandle h) { UFS_AbortCapturing(h); }, KTSIM_ERR_ABORTED},
      {"detach", [](KtSimHandle h) { ktsim_detach(h); }, KTSIM_ERR_DETACHED},
      {"reset", [](KtSimHandle) { ktsim_reset(); }, KTSIM_ERR_DETACHED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    KtSimHandle h = ktsim_attach("KTSIM-HUGE", 4096, 4096, 500);
    ASSERT_NE(h, nullptr);
    ktsim_set_auto(0, 0);  // the capture goes straight to its render
    auto capture = startCapture(h);
    ASSERT_TRUE(waitUntil([] { return ktsim_calls(KTSIM_UFS_CaptureSingleImage) == 1; }));
    // Stopped over and over until the capture returns: one of them comes
    // while it renders (an abort before the render would be ignored).
    while (!capture->done(std::chrono::milliseconds(5))) c.stop(h);
    EXPECT_EQ(capture->get(), c.result);
  }
}

TEST_F(CaptureTest, ManualFingerOnMeansImmediateCaptureAndIsReported) {
  KtSimHandle h = ktsim_attach("KTSIM-MANUAL", 64, 80, 500);
  int on = -1;
  ASSERT_EQ(UFS_IsFingerOn(h, &on), 0);
  EXPECT_EQ(on, 0);

  ASSERT_EQ(ktsim_set_finger(h, 1), 0);
  ASSERT_EQ(UFS_IsFingerOn(h, &on), 0);
  EXPECT_EQ(on, 1);
  AsyncCall<bool> captures([h] {
    for (int i = 0; i < 3; ++i) {
      if (UFS_CaptureSingleImage(h) != 0) return false;
    }
    return true;
  });
  ASSERT_TRUE(captures.done(kDeadline));
  EXPECT_TRUE(captures.get());

  ASSERT_EQ(ktsim_set_finger(h, 0), 0);
  ASSERT_EQ(UFS_IsFingerOn(h, &on), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(ktsim_set_finger(nullptr, 1), -1);
}

// The plug-in's cycle: capture, poll until the finger leaves, clear; the
// automatic finger must come and go on its own.
TEST_F(CaptureTest, TimedAutomaticModePlacesAndLiftsTheFinger) {
  KtSimHandle h = ktsim_attach("KTSIM-TIMED1", 64, 80, 500);
  ktsim_set_auto(30, 30);
  AsyncCall<bool> cycles([h] {
    for (int cycle = 0; cycle < 3; ++cycle) {
      if (UFS_CaptureSingleImage(h) != 0) return false;
      int on = 1;
      while (on != 0) {
        if (UFS_IsFingerOn(h, &on) != 0) return false;
      }
      UFS_ClearCaptureImageBuffer(h);
    }
    return true;
  });
  ASSERT_TRUE(cycles.done(kDeadline));
  EXPECT_TRUE(cycles.get());

  // Back in manual mode the recorded manual finger state applies again.
  ktsim_set_auto(-1, -1);
  auto capture = startCapture(h);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(capture->done(kDeadline));
  EXPECT_EQ(capture->get(), KTSIM_OK);
}

TEST_F(CaptureTest, ZeroDelayModeNeverWaits) {
  KtSimHandle h = ktsim_attach("KTSIM-ZERO01", 64, 80, 500);
  ktsim_set_auto(0, 0);
  AsyncCall<std::vector<std::vector<unsigned char>>> run([h] {
    std::vector<std::vector<unsigned char>> images;
    for (int i = 0; i < 200; ++i) {
      int on = 1;
      if (UFS_CaptureSingleImage(h) != 0 || UFS_IsFingerOn(h, &on) != 0 || on != 0) break;
      images.push_back(readImage(h));
      UFS_ClearCaptureImageBuffer(h);
    }
    return images;
  });
  ASSERT_TRUE(run.done(kDeadline));
  const auto images = run.get();
  ASSERT_EQ(images.size(), 200u);
  // Successive placements differ; the scanner cycles through four.
  EXPECT_NE(images[0], images[1]);
  EXPECT_EQ(images[0], images[4]);
  EXPECT_EQ(images[3], images[199]);
}

// Many capture loops at once while the scanner list changes and aborts fly:
// meant for the thread sanitizer as much as for the results.
TEST_F(CaptureTest, ConcurrentLoopsWithHotPlugAndAborts) {
  constexpr int kScanners = 6;
  std::vector<KtSimHandle> handles;
  for (int i = 0; i < kScanners; ++i) {
    handles.push_back(ktsim_attach(("KTSIM-CONC0" + std::to_string(i)).c_str(), 40, 48, 500));
  }
  ktsim_set_auto(0, 0);
  // Every placement rendered first: an abort during a render ends that
  // capture (AStopEndsARenderInProgress), and one at any other moment of a
  // capture that does not wait must change nothing, which is what counts
  // here.
  for (KtSimHandle h : handles) {
    for (int placement = 0; placement < 4; ++placement) ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
  }
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<AsyncCall<int>>> loops;
  for (KtSimHandle h : handles) {
    loops.push_back(std::make_unique<AsyncCall<int>>([h, &stop] {
      int images = 0;
      for (int i = 0; i < 150 && !stop; ++i) {
        if (UFS_CaptureSingleImage(h) != 0) continue;
        int w = 0, hh = 0, res = 0, on = 1;
        UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res);
        std::vector<unsigned char> pixels(static_cast<size_t>(w) * hh);
        if (UFS_GetCaptureImageBuffer(h, pixels.data()) == 0) ++images;
        UFS_IsFingerOn(h, &on);
        UFS_ClearCaptureImageBuffer(h);
      }
      return images;
    }));
  }
  AsyncCall<bool> plugger([&handles, &stop] {
    for (int i = 0; i < 100 && !stop; ++i) {
      KtSimHandle extra = ktsim_attach("KTSIM-EXTRA1", 40, 48, 500);
      ktsim_duplicate(extra);
      int count = 0;
      UFS_GetScannerNumber(&count);
      for (int k = 0; k < count; ++k) {
        void* h = nullptr;
        char id[40];
        if (UFS_GetScannerHandle(k, &h) == 0) UFS_GetScannerID(h, id);
      }
      UFS_AbortCapturing(handles[static_cast<size_t>(i) % handles.size()]);
      ktsim_detach(extra);
    }
    return true;
  });
  ASSERT_TRUE(plugger.done(kDeadline));
  for (auto& loop : loops) {
    ASSERT_TRUE(loop->done(kDeadline));
    EXPECT_EQ(loop->get(), 150);
  }
  stop = true;
  EXPECT_EQ(ktsim_scanner_count(), kScanners);
}

}  // namespace
}  // namespace ktsim_test
