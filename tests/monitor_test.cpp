// The hot-plug monitor against the simulator, its 5 s cycle shrunk to about
// 50 ms (ServiceFixture.h): the first pass at once, arrivals before
// departures, failed and absurd counts, handles that repeat or change, the
// unplug event while the sensor is still findable, and a pass that ends
// between two vendor queries once finalize asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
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

using Monitor = Service;

// A host hears of the scanners already attached at once, not after the
// monitor's first wait between passes.
TEST_F(Monitor, TheFirstPassComesBeforeTheMonitorsFirstWait) {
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

TEST_F(Monitor, UnplugIsSentWhileTheSensorIsStillFindableAndItIsGoneAfter) {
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

TEST_F(Monitor, CountFailuresChangeNothingAndCountZeroUnplugsAll) {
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

TEST_F(Monitor, AHandleAtTwoIndicesGivesOneSensor) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_EQ(ktsim_duplicate(h), 0);
  ASSERT_EQ(initialize(), CAP_OK);
  passes(3);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG), 1);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
}

TEST_F(Monitor, AScannerBackWithANewHandleIsPluggedBeforeTheOldOneIsUnplugged) {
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

TEST_F(Monitor, AnOverlongScannerIdIsCutAt39Characters) {
  const std::string longId(45, 'Q');
  ktsim_attach(longId.c_str(), 16, 16, 500);
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  const char* scannerId = nullptr;
  ASSERT_EQ(service->getScannerId("SuprQQQQQQ", &scannerId), CAP_OK);
  EXPECT_EQ(std::string(scannerId), std::string(39, 'Q'));
}

// A scanner found by a pass's arrival step and then by none of its
// departure queries is plugged and unplugged in that one pass.
TEST_F(Monitor, AScannerPluggedAndFoundGoneInOnePassIsUnpluggedInIt) {
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  // The first handle query (the arrival step's) succeeds, every later fails.
  ktsim_fail(KTSIM_UFS_GetScannerHandle, 2, -1, 6);
  std::atomic<long> countQueriesAtUnplug{0};
  rec.onStatus = [&](const char*, int event) {
    if (event == CAP_EVENT_SENSOR_UNPLUG) {
      countQueriesAtUnplug = ktsim_calls(KTSIM_UFS_GetScannerNumber);
    }
  };
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000001"));
  ASSERT_TRUE(waitUntil([&] { return countQueriesAtUnplug != 0; }));
  EXPECT_EQ(countQueriesAtUnplug, 1);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG, "Supr000001"), 1);
  EXPECT_TRUE(waitUntil([&] { return !findable("Supr000001"); }));
}

// The simulator's count, replaced by gCountOverride while that is set.
constexpr int kNoOverride = 1;
std::atomic<int> gCountOverride{kNoOverride};
UFS_GetScannerNumberFn gSimCount = nullptr;
// The handle queries made before the first overridden count was given, or
// -1 while none was: passes run one after the other on the monitor thread,
// so every query after this one belongs to a pass that saw the override.
std::atomic<long> gHandleQueriesBeforeOverride{-1};
extern "C" int overriddenCount(int* count) {
  const int override = gCountOverride.load();
  if (override == kNoOverride) return gSimCount(count);
  long none = -1;
  gHandleQueriesBeforeOverride.compare_exchange_strong(none,
                                                       ktsim_calls(KTSIM_UFS_GetScannerHandle));
  *count = override;
  return 0;
}
class CountOverrideEnv : public TestEnv {
 public:
  void* findSymbol(void* library, const char* name) override {
    void* symbol = TestEnv::findSymbol(library, name);
    if (symbol == nullptr || std::strcmp(name, "UFS_GetScannerNumber") != 0) return symbol;
    std::memcpy(&gSimCount, &symbol, sizeof symbol);
    return reinterpret_cast<void*>(&overriddenCount);
  }
};

// A negative count, like 0, leaves no scanner attached: every listed sensor
// is unplugged in that pass, and no handle is queried.
TEST_F(Monitor, ANegativeCountUnplugsEverySensor) {
  for (int count : {-1, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(count);
    CountOverrideEnv countEnv;
    countEnv.pauseDivisor = 100;
    ScopedEnv scopedCount(&countEnv);
    ktsim_reset();
    rec.clear();
    gCountOverride = kNoOverride;
    ktsim_attach("SIM-A-000001", 16, 16, 500);
    ktsim_attach("SIM-B-000002", 16, 16, 500);
    ASSERT_EQ(initialize(), CAP_OK);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
    gHandleQueriesBeforeOverride = -1;
    gCountOverride = count;
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 2));
    EXPECT_EQ(ktsim_calls(KTSIM_UFS_GetScannerHandle), gHandleQueriesBeforeOverride.load());
    EXPECT_TRUE(waitUntil([&] { return !findable("Supr000001") && !findable("Supr000002"); }));
    gCountOverride = kNoOverride;
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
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
TEST_F(Monitor, ACountAbove1024IsAFailedCount) {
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
TEST_F(Monitor, FinalizeEndsAPassBetweenTwoHandleQueries) {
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

// A count of 1,024 and handle queries of the test's making, the rest of the
// SDK simulated. One scanner, at index 0 while `gPresent` holds; the other
// indices report no scanner. The queries of a pass's departure step (from
// its second query of index 0 on) take 2 ms each, so a departure step that
// looks for a missing scanner takes about 2 s.
void* const kListedHandle = reinterpret_cast<void*>(0x5eed);
std::atomic<bool> gPresent{false};
std::atomic<int> gIndexZeroQueries{0};  // in the pass under way
std::atomic<long> gMissedInDeparture{0};
extern "C" int countOf1024(int* count) {
  gIndexZeroQueries = 0;
  *count = 1024;
  return 0;
}
extern "C" int handleAtIndex(int index, void** handle) {
  const bool departure = (index == 0 ? ++gIndexZeroQueries : gIndexZeroQueries.load()) >= 2;
  if (index == 0 && gPresent.load()) {
    *handle = kListedHandle;
    return 0;
  }
  if (departure) {
    ++gMissedInDeparture;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

class DepartureEnv : public TestEnv {
 public:
  void* findSymbol(void* library, const char* name) override {
    if (std::strcmp(name, "UFS_GetScannerNumber") == 0) {
      return reinterpret_cast<void*>(&countOf1024);
    }
    if (std::strcmp(name, "UFS_GetScannerHandle") == 0) {
      return reinterpret_cast<void*>(&handleAtIndex);
    }
    return TestEnv::findSymbol(library, name);
  }
};

// finalize during a departure step that looks for a missing scanner: the
// monitor stops between two handle queries. The scanner's fate is then
// unknown, so the step neither finishes its queries nor sends an unplug
// event while finalize waits.
TEST_F(Monitor, FinalizeEndsADepartureStepBetweenTwoHandleQueries) {
  DepartureEnv departureEnv;
  departureEnv.pauseDivisor = 100;
  ScopedEnv scopedDeparture(&departureEnv);
  gPresent = true;
  gIndexZeroQueries = 0;
  gMissedInDeparture = 0;
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  gPresent = false;
  ASSERT_TRUE(waitUntil([] { return gMissedInDeparture.load() >= 5; }));
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_LT(gMissedInDeparture.load(), 1024);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
}

}  // namespace
}  // namespace test
}  // namespace kt
