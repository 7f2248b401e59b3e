// Faults of the capture service found by measuring it as a host would and by
// attacking it with a misbehaving SDK, each with the case that shows it:
// the finger-leave poll's pace, routed calls from a sensor being removed,
// finalize from such a sensor's callback, finalize's stop of many captures
// at once and only after the monitor's last event, image bytes the SDK did
// not write, and absurd scanner counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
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

// Records the length of every short pause; stretches them when asked.
class PaceEnv : public TestEnv {
 public:
  std::atomic<std::uint32_t> stretchTo{0};  // 0: as asked
  void pauseForMicros(Pause& pause, std::uint32_t micros, const std::atomic<bool>& flag,
                      bool until) override {
    {
      std::lock_guard<std::mutex> lock(lengthsMutex);
      lengths.push_back(micros);
    }
    const std::uint32_t stretched = stretchTo.load();
    TestEnv::pauseForMicros(pause, stretched != 0 ? stretched : micros, flag, until);
  }
  std::vector<std::uint32_t> pauseLengths() {
    std::lock_guard<std::mutex> lock(lengthsMutex);
    return lengths;
  }

 private:
  std::mutex lengthsMutex;
  std::vector<std::uint32_t> lengths;  // guarded by lengthsMutex
};

using ServiceFaults = Service;

// An SDK that answers UFS_IsFingerOn from a cached state is polled at most
// once per 2 ms: every fast poll is followed by a pause for the rest of it.
TEST_F(ServiceFaults, AFingerRestingOnAFastSdkIsPolledAtMostEvery2Ms) {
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
TEST_F(ServiceFaults, ASlowFingerCallIsPolledBackToBack) {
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

// A stop ends the pause between two polls at once, however long it is.
TEST_F(ServiceFaults, AStopEndsThePauseBetweenPollsAtOnce) {
  PaceEnv paceEnv;
  paceEnv.pauseDivisor = 100;
  paceEnv.stretchTo = 60 * 1000 * 1000;  // a minute
  ScopedEnv scopedPace(&paceEnv);
  restingFinger();
  ASSERT_TRUE(waitUntil([&] { return !paceEnv.pauseLengths().empty(); }));
  // A hang bound, generous beside the ordinary stop yet far short of the
  // minute the pause would last.
  finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); },
                 std::chrono::seconds(20));
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 1);
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
}

// While the monitor removes sensor A, A's finger-up callback makes a routed
// call while another thread (here the test, not stopping A) holds the
// service lock: the call waits for the lock and succeeds.
TEST_F(ServiceFaults, ARoutedCallFromASensorBeingRemovedWaitsForAnotherHolder) {
  KtSimHandle a = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ktsim_attach("SIM-B-000002", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
  std::atomic<bool> inCallback{false}, lockHeld{false}, done{false};
  std::atomic<int> result{1};
  rec.onStatus = [&](const char*, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    inCallback = true;
    waitUntil([&] { return lockHeld.load(); });
    const char* scannerId = nullptr;
    result = service->getScannerId("Supr000002", &scannerId);
    done = true;
  };
  holdImageUntilRemoval("Supr000001");
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(a, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_detach(a);
  ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }));
  const long retries = env.pausesOf(1);
  Mutex& serviceMutex = KtCaptureSupremaTesting::serviceMutex(*service);
  serviceMutex.lock();
  lockHeld = true;
  // Held until the call has either answered or begun to wait for the lock.
  EXPECT_TRUE(waitUntil([&] { return done || env.pausesOf(1) > retries; }));
  serviceMutex.unlock();
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  EXPECT_EQ(result, CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1));
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
}

// The finger-up of a sensor the monitor is removing (no longer listed, no
// longer capturing) calls finalize: finalize would join the monitor, which
// waits for this very thread. It must refuse.
TEST_F(ServiceFaults, FinalizeFromTheCallbackOfASensorTheMonitorRemovesIsRefused) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  std::atomic<int> finalizeResult{1}, routedResult{1};
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    finalizeResult = service->finalize();
    routedResult = service->unsupportedOp07(sensorId);
  };
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  holdImageUntilRemoval("Supr000001");
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_detach(h);
  // Without the refusal both threads hang here (and TearDown's deadline
  // aborts the run).
  ASSERT_TRUE(waitUntil([&] { return routedResult != 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(finalizeResult, CAP_ERR_WRONG_THREAD);
  EXPECT_EQ(routedResult, CAP_ERR_NO_SUCH_SENSOR);  // already unlinked
  EXPECT_TRUE(KtCaptureSupremaTesting::isInitialized(*service));
}

// finalize asks every capture to stop before it waits for any: the
// finger-up callbacks of all sensors run at the same time (each waits for
// the others), and all have come when finalize returns.
TEST_F(ServiceFaults, FinalizeStopsEveryCaptureBeforeItWaitsForOne) {
  constexpr int kSensors = 3;
  const char* ids[kSensors] = {"SIM-A-000001", "SIM-B-000002", "SIM-C-000003"};
  for (const char* id : ids) ktsim_attach(id, 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, kSensors));
  for (const char* sensorId : {"Supr000001", "Supr000002", "Supr000003"}) {
    ASSERT_EQ(start(sensorId), CAP_OK);
  }
  for (const char* id : ids) ktsim_set_finger(ktsim_find(id), 1);
  ASSERT_TRUE(rec.waitFor(kImage, kSensors));
  std::atomic<int> fingerUps{0}, metTogether{0};
  rec.onStatus = [&](const char*, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    ++fingerUps;
    // Stopped one at a time they would never meet: the bound only ends
    // that wait, generously, so that the test fails instead of hanging.
    if (waitUntil([&] { return fingerUps.load() == kSensors; }, std::chrono::seconds(5))) {
      ++metTogether;
    }
  };
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); }, std::chrono::seconds(30));
  EXPECT_EQ(metTogether, kSensors);
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), kSensors);
  for (const char* sensorId : {"Supr000001", "Supr000002", "Supr000003"}) {
    EXPECT_TRUE(wellFormed(rec.fingerSequence(sensorId))) << sensorId;
  }
}

// finalize ends the monitor before it stops any capture, so a capture's
// finger-up never comes while the monitor's last pass is still sending its
// plug and unplug events. Here the last pass's plug event is held until a
// finger-up comes (1 s at the most, long after finalize has begun).
TEST_F(ServiceFaults, FinalizeStopsTheCapturesOnlyAfterTheMonitorsLastEvent) {
  restingFinger();  // Supr000001 captures, its finger on
  std::atomic<bool> inPlug{false}, plugReturned{false};
  // -1: no finger-up yet; 0: one came during the plug event; 1: after it.
  std::atomic<int> fingerUp{-1};
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event == CAP_EVENT_FINGER_UP) {
      fingerUp = plugReturned.load() ? 1 : 0;
      return;
    }
    if (event != CAP_EVENT_SENSOR_PLUG || std::string(sensorId) != "Supr000002") return;
    inPlug = true;
    waitUntil([&] { return fingerUp.load() != -1; }, std::chrono::seconds(1));
    plugReturned = true;
  };
  ktsim_attach("SIM-B-000002", 16, 16, 500);
  ASSERT_TRUE(waitUntil([&] { return inPlug.load(); }));
  std::atomic<int> result{1};
  finishesWithin([&] { result = service->finalize(); });
  EXPECT_EQ(result, CAP_OK);
  EXPECT_EQ(fingerUp, 1);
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
// reporting success without writing.
TEST_F(ServiceFaults, ImageBytesTheSdkDidNotWriteAreZero) {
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
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });

  const std::vector<Image> images = rec.imageSnapshot();
  ASSERT_EQ(images.size(), 2u);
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
  ASSERT_EQ(images[1].pixels.size(), static_cast<std::size_t>(kSide * kSide));
  EXPECT_EQ(std::vector<unsigned char>(kSide * kSide, 0), images[1].pixels);
}

// A scanner count and handle queries of the test's own making, the rest of
// the SDK simulated.
std::atomic<int> gReportedCount{0};
std::atomic<long> gCountCalls{0};
std::atomic<long> gHandleCalls{0};
std::atomic<int> gHandleDelayMs{0};
extern "C" int reportedCount(int* count) {
  ++gCountCalls;
  *count = gReportedCount.load();
  return 0;
}
extern "C" int noScannerAtIndex(int, void**) {
  ++gHandleCalls;
  const int delay = gHandleDelayMs.load();
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return -1;
}

class CountEnv : public TestEnv {
 public:
  void* findSymbol(void* library, const char* name) override {
    if (std::strcmp(name, "UFS_GetScannerNumber") == 0) {
      return reinterpret_cast<void*>(&reportedCount);
    }
    if (std::strcmp(name, "UFS_GetScannerHandle") == 0) {
      return reinterpret_cast<void*>(&noScannerAtIndex);
    }
    return TestEnv::findSymbol(library, name);
  }
};

// A count above 1,024 is a failed count: no handle query at all. 1,024
// itself is queried index by index.
TEST_F(ServiceFaults, ACountAbove1024IsAFailedCount) {
  struct Case {
    int count;
    bool queried;
  } cases[] = {{1024, true}, {1025, false}, {2000000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CountEnv countEnv;
    countEnv.pauseDivisor = 100;
    ScopedEnv scopedCount(&countEnv);
    gReportedCount = c.count;
    gHandleDelayMs = 0;
    gCountCalls = 0;
    gHandleCalls = 0;
    ASSERT_EQ(initialize(), CAP_OK);
    // The second count query comes after the first pass has ended.
    ASSERT_TRUE(waitUntil([&] { return gCountCalls.load() >= 2; }));
    EXPECT_EQ(gHandleCalls.load() > 0, c.queried);
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
}

// finalize during a long pass: the monitor stops between two handle
// queries instead of finishing the pass.
TEST_F(ServiceFaults, FinalizeEndsAPassBetweenTwoHandleQueries) {
  CountEnv countEnv;
  countEnv.pauseDivisor = 100;
  ScopedEnv scopedCount(&countEnv);
  gReportedCount = 1024;
  gHandleDelayMs = 2;  // a whole pass would take 2 s
  gCountCalls = 0;
  gHandleCalls = 0;
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(waitUntil([&] { return gHandleCalls.load() >= 10; }));
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_LT(gHandleCalls.load(), 1024);
  EXPECT_EQ(gCountCalls.load(), 1);
}

}  // namespace
}  // namespace test
}  // namespace kt
