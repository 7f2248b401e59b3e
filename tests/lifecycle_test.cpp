// initialize, finalize and the service's destruction against the simulator
// (ServiceFixture.h): failures that release everything they made, the order
// in which finalize ends the monitor and then each sensor, and a service
// destroyed while initialized, and the teardown under the loader lock.
#include <gtest/gtest.h>

#include <atomic>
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

using Lifecycle = Service;

TEST_F(Lifecycle, LibraryLoadAndThreadStartFailuresReleaseEverything) {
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
TEST_F(Lifecycle, AllocationFailuresGiveInitFailedOrSkipTheScannerForAPass) {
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

// finalize destroys the sensors one after the other from the head of the
// list (the newest first), each capture stopped and its thread joined before
// the next is touched: at each finger-up, no abort but those of the
// sensors before and its own has been sent, and the captures stopped before
// have ended. Asked to stop all at once, the first finger-up would see the
// other sensors' aborts, and their threads ending meanwhile.
TEST_F(Lifecycle, FinalizeStopsTheSensorsOneAfterTheOtherNewestFirst) {
  const char* ids[] = {"SIM-A-000001", "SIM-B-000002", "SIM-C-000003"};
  for (const char* id : ids) ktsim_attach(id, 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 3));
  for (const char* sensorId : {"Supr000001", "Supr000002", "Supr000003"}) {
    ASSERT_EQ(start(sensorId), CAP_OK);
  }
  for (const char* id : ids) ktsim_set_finger(ktsim_find(id), 1);
  ASSERT_TRUE(rec.waitFor(kImage, 3));
  struct Seen {
    std::string sensorId;
    long aborts;
    int threadsRunning;
  };
  std::mutex seenMutex;
  std::vector<Seen> seen;  // guarded by seenMutex
  const long abortsBefore = ktsim_calls(KTSIM_UFS_AbortCapturing);
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back({sensorId, ktsim_calls(KTSIM_UFS_AbortCapturing) - abortsBefore,
                    env.threadsRunning.load()});
  };
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  std::lock_guard<std::mutex> lock(seenMutex);
  const char* const order[] = {"Supr000003", "Supr000002", "Supr000001"};
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].sensorId, order[i]);
    // The stop of this sensor clears its flag before it sends its abort.
    EXPECT_GE(seen[i].aborts, static_cast<long>(i));
    EXPECT_LE(seen[i].aborts, static_cast<long>(i) + 1);
    EXPECT_EQ(seen[i].threadsRunning, 3 - static_cast<int>(i));
  }
}

// finalize ends the monitor before it stops any capture, so a capture's
// finger-up never comes while the monitor's last pass is still sending its
// plug and unplug events. Here the last pass's plug event is held until a
// finger-up comes (1 s at the most, long after finalize has begun).
TEST_F(Lifecycle, FinalizeStopsTheCapturesOnlyAfterTheMonitorsLastEvent) {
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

// getPluginPrefix answers with the same string, "Supr", in every state:
// before initialize, on the monitor thread during a pass, while initialized,
// and after finalize.
TEST_F(Lifecycle, ThePrefixIsTheSamePointerBeforeDuringAndAfterInitialization) {
  const char* before = service->getPluginPrefix();
  ASSERT_STREQ(before, "Supr");
  std::atomic<const char*> inPlug{nullptr};
  rec.onStatus = [&](const char*, int event) {
    if (event == CAP_EVENT_SENSOR_PLUG) inPlug = service->getPluginPrefix();
  };
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  EXPECT_EQ(service->getPluginPrefix(), before);
  ASSERT_TRUE(waitUntil([&] { return inPlug.load() != nullptr; }));
  EXPECT_EQ(inPlug.load(), before);
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_EQ(service->getPluginPrefix(), before);
  EXPECT_STREQ(before, "Supr");
}

// A host DLL that finalizes in its DllMain under FreeLibrary (the loader
// lock held): finalize returns at once and the teardown follows on a thread
// of its own, by when the host's callbacks may be unloaded. It calls the
// host no more, not even for the FINGER_UP of the capture it stops; the
// next initialize calls the host again.
TEST_F(Lifecycle, FinalizeUnderTheLoaderLockCallsTheHostNoMoreOnceItReturns) {
  restingFinger();
  const size_t before = rec.snapshot().size();
  finishesWithin([&] {
    env.loaderLockHolder = std::this_thread::get_id();
    EXPECT_EQ(service->finalize(), CAP_OK);
    env.loaderLockHolder = std::thread::id();
  });
  // The capture is stopped before UFS_Uninit, its thread joined.
  ASSERT_TRUE(waitUntil([] { return ktsim_init_balance() == 0; }));
  EXPECT_EQ(rec.snapshot().size(), before);
  ASSERT_TRUE(waitUntil([&] { return initialize() == CAP_OK; }));
  EXPECT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
}

TEST_F(Lifecycle, DestroyingAnInitializedServiceFinalizesIt) {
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
