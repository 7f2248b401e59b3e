// The capture service against the simulator with a fast platform seam: the
// monitor's 5 s cycle shrinks to about 50 ms, so hot-plug passes, failure
// modes, missing entry points, allocation and thread-start failures can be
// driven in a few seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ServiceFixture.h"
#include "ktsim.h"
#include "service/KtCaptureSupremaTesting.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {
namespace {

// A host hears of the scanners already attached at once, not after the
// monitor's first wait between passes.
TEST_F(Service, TheFirstPassComesBeforeTheMonitorsFirstWait) {
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  std::atomic<long> waitsBeforePlug{-1};
  rec.onStatus = [&](const char*, int event) {
    if (event == CAP_EVENT_SENSOR_PLUG) {
      waitsBeforePlug = env.pausesOf(kMonitorStepMs);
    }
  };
  ASSERT_EQ(initialize(), CAP_OK);
  // The hook runs just after the event is recorded.
  ASSERT_TRUE(waitUntil([&] { return waitsBeforePlug != -1; }));
  EXPECT_EQ(waitsBeforePlug, 0);
}

TEST_F(Service, UnplugIsSentWhileTheSensorIsStillFindableAndItIsGoneAfter) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  std::atomic<int> findableInUnplug{0};
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event == CAP_EVENT_SENSOR_UNPLUG) findableInUnplug = findable(sensorId) ? 1 : -1;
  };
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  ASSERT_EQ(ktsim_detach(h), 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000001"));
  ASSERT_TRUE(waitUntil([&] { return findableInUnplug != 0; }));
  EXPECT_EQ(findableInUnplug, 1);
  EXPECT_TRUE(waitUntil([&] { return !findable("Supr000001"); }));
}

TEST_F(Service, CountFailuresChangeNothingAndCountZeroUnplugsAll) {
  KtSimHandle a = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ktsim_attach("SIM-B-000002", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
  // A failed count: the list stays although a scanner left.
  ktsim_fail(KTSIM_UFS_GetScannerNumber, 1, -1, 7);
  passes(1);  // a pass that began before the failure has ended
  ktsim_detach(a);
  const long before = ktsim_calls(KTSIM_UFS_GetScannerNumber);
  ASSERT_TRUE(waitUntil([&] { return ktsim_calls(KTSIM_UFS_GetScannerNumber) >= before + 3; }));
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
  EXPECT_TRUE(findable("Supr000001"));
  ktsim_clear_failures();
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000001"));
  // Count 0: every listed sensor goes in one pass.
  ktsim_detach(ktsim_find("SIM-B-000002"));
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 2));
  // Unlinked once the callback has returned.
  EXPECT_TRUE(waitUntil([&] { return !findable("Supr000002"); }));
}

TEST_F(Service, AHandleAtTwoIndicesGivesOneSensor) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(ktsim_duplicate(h), 0);
  ASSERT_EQ(initialize(), CAP_OK);
  passes(3);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG), 1);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
}

TEST_F(Service, AScannerBackWithANewHandleIsPluggedBeforeTheOldOneIsUnplugged) {
  KtSimHandle old = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  // Swap within one cycle: hold the monitor in its wait while we swap.
  ktsim_fail(KTSIM_UFS_GetScannerNumber, 1, -1, 7);
  passes(1);
  ktsim_detach(old);
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  ktsim_clear_failures();
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1));
  std::vector<int> codes;
  for (const Event& e : rec.snapshot()) {
    EXPECT_EQ(e.sensorId, "Supr000001");
    codes.push_back(e.code);
  }
  EXPECT_EQ(codes, (std::vector<int>{CAP_EVENT_SENSOR_PLUG, CAP_EVENT_SENSOR_PLUG,
                                     CAP_EVENT_SENSOR_UNPLUG}));
  EXPECT_TRUE(findable("Supr000001"));
}

TEST_F(Service, AnOverlongScannerIdIsCutAt39Characters) {
  const std::string longId(45, 'Q');
  ktsim_attach(longId.c_str(), 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  const char* scannerId = nullptr;
  ASSERT_EQ(service->getScannerId("SuprQQQQQQ", &scannerId), CAP_OK);
  EXPECT_EQ(std::string(scannerId), std::string(39, 'Q'));
}

TEST_F(Service, LibraryLoadAndThreadStartFailuresReleaseEverything) {
  env.failOpen = true;
  EXPECT_EQ(initialize(), CAP_ERR_LOAD_LIBRARY);
  EXPECT_TRUE(env.wasOpened("UFScannerC.dll"));
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_Init), 0);
  env.failOpen = false;

  env.failThreadStart = env.threadStarts + 1;  // the monitor
  EXPECT_EQ(initialize(), CAP_ERR_INIT_FAILED);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_Uninit), 1);
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_EQ(service->finalize(), CAP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(env.opens, env.closes);

  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  env.failThreadStart = env.threadStarts + 1;  // the capture
  EXPECT_EQ(start("Supr000001"), CAP_ERR_INIT_FAILED);
  EXPECT_EQ(service->stopCapture("Supr000001"), CAP_ERR_NOT_CAPTURING);
  EXPECT_EQ(start("Supr000001"), CAP_OK);  // can be started later
  ktsim_set_finger(h, 1);
  EXPECT_TRUE(rec.waitFor(kImage, 1));
}

// Every allocation of initialize and of a monitor pass, failed in turn.
TEST_F(Service, AllocationFailuresGiveInitFailedOrSkipTheScannerForAPass) {
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  for (long k = 1;; ++k) {
    SCOPED_TRACE(k);
    rec.clear();
    env.failedAllocations = 0;
    env.failAllocation = env.allocations + k;
    const int32_t result = initialize();
    if (env.failedAllocations > 0 && result != CAP_OK) {
      EXPECT_EQ(result, CAP_ERR_INIT_FAILED);
      EXPECT_EQ(env.opens, env.closes);
      continue;
    }
    ASSERT_EQ(result, CAP_OK);
    // A failed entry or sensor in the monitor: the scanner comes a pass later.
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
    env.failAllocation = 0;
    ASSERT_EQ(service->finalize(), CAP_OK);
    if (env.failedAllocations == 0) break;  // nothing left to fail
  }
}

TEST_F(Service, MissingEntryPointsMakeNoSensorsAndNoImages) {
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

TEST_F(Service, WithoutIsFingerOnTheFingerCountsAsOnUntilTheStop) {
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

TEST_F(Service, BadImageSizesAndFailedReadsCountAsFailedCaptures) {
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

TEST_F(Service, ThrowingCaptureCallsAreRetried) {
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

// Each callback the plug-in makes may call back into it: a routed call from
// inside it returns, since no callback is made under the service lock and
// nothing waits for the calling thread here. A hang fails at the deadline.
TEST_F(Service, ARoutedCallFromInsideEachCallbackReturns) {
  for (const CallbackCase& c : kEveryCallback) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    rec.clear();
    std::atomic<int> result{1};
    const auto call = [&](const char* sensorId, int event) {
      if (event != c.event) return;
      const char* scannerId = nullptr;
      result = service->getScannerId(sensorId, &scannerId);
    };
    rec.onStatus = call;
    rec.onImage = [&](const char* sensorId) { call(sensorId, kImage); };
    // After each event: if it is this row's, its call must have returned.
    const auto answered = [&](int event) {
      return event != c.event || waitUntil([&] { return result != 1; }, std::chrono::seconds(5));
    };
    KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
    ASSERT_EQ(initialize(), CAP_OK);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    ASSERT_TRUE(answered(CAP_EVENT_SENSOR_PLUG));
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    ktsim_set_finger(h, 1);
    ASSERT_TRUE(rec.waitFor(kImage, 1));
    ASSERT_TRUE(answered(CAP_EVENT_FINGER_DOWN));
    ASSERT_TRUE(answered(kImage));
    ktsim_set_finger(h, 0);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
    ASSERT_TRUE(answered(CAP_EVENT_FINGER_UP));
    ASSERT_EQ(ktsim_detach(h), 0);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1));
    ASSERT_TRUE(answered(CAP_EVENT_SENSOR_UNPLUG));
    EXPECT_EQ(result, CAP_OK);
    rec.clear();
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
}

TEST_F(Service, DestroyingAnInitializedServiceFinalizesIt) {
  restingFinger();
  const size_t before = rec.snapshot().size();
  finishesWithin([&] { delete service; });
  service = nullptr;
  EXPECT_EQ(env.threadsRunning, 0);
  EXPECT_EQ(ktsim_init_balance(), 0);
  // The capture was stopped with the finger on: its FINGER_UP still came.
  EXPECT_EQ(rec.snapshot().size(), before + 1);
  EXPECT_TRUE(wellFormed(rec.fingerSequence("Supr000001")));
}

}  // namespace
}  // namespace test
}  // namespace kt
