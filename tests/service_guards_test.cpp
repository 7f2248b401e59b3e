// Guards of the capture service that an ordinary run never needs, each with
// a case that fails without it: the service counts as initialized before its
// monitor starts, exceptions thrown by host callbacks stop in the plug-in,
// and the monitor's departure step ends as soon as finalize asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ServiceFixture.h"
#include "ktsim.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {
namespace {

using ServiceGuards = Service;

// Holds the first thread start until `released` holds (5 s at the most), so
// the monitor's first pass runs, host callbacks included, before initialize
// has returned.
class HeldStartEnv : public TestEnv {
 public:
  const std::atomic<bool>* released = nullptr;
  int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
    const int result = TestEnv::startThread(handle, entry, argument);
    if (result == 0 && holdNext.exchange(false)) {
      waitUntil([this] { return released->load(); }, std::chrono::seconds(5));
    }
    return result;
  }

 private:
  std::atomic<bool> holdNext{true};
};

// A plug callback that calls initialize while the outer initialize has not
// returned yet is refused, and the SDK is initialized once.
TEST_F(ServiceGuards, InitializeFromAPlugCallbackBeforeInitializeReturnsIsRefused) {
  HeldStartEnv heldEnv;
  heldEnv.pauseDivisor = 100;
  std::atomic<bool> plugged{false};
  heldEnv.released = &plugged;
  ScopedEnv scopedHeld(&heldEnv);
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  std::atomic<int> nested{1};
  std::atomic<int> initsInPlug{-1};
  rec.onStatus = [&](const char*, int event) {
    if (event != CAP_EVENT_SENSOR_PLUG) return;
    nested = service->initialize(&HostRecorder::status);
    initsInPlug = ktsim_init_balance();
    plugged = true;
  };
  ASSERT_EQ(initialize(), CAP_OK);
  ASSERT_TRUE(waitUntil([&] { return plugged.load(); }));
  EXPECT_EQ(nested, CAP_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(initsInPlug, 1);
  rec.onStatus = nullptr;
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_EQ(ktsim_init_balance(), 0);
}

struct HostFault {};

// Each callback throws once; the plug-in goes on as if it had returned: the
// capture loop delivers the rest of its image and the next one, the monitor
// keeps its list and sees the next scanner. Uncaught, the exception would
// leave a plug-in thread and end the process.
TEST_F(ServiceGuards, AnExceptionFromAHostCallbackStopsInThePlugin) {
  for (const CallbackCase& c : kEveryCallback) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    rec.clear();
    std::atomic<int> thrown{0};
    const auto maybeThrow = [&, event = c.event](int seen) {
      if (seen == event && thrown.exchange(1) == 0) throw HostFault{};
    };
    rec.onStatus = [maybeThrow](const char*, int event) { maybeThrow(event); };
    rec.onImage = [maybeThrow](const char*) { maybeThrow(kImage); };
    KtSimHandle a = ktsim_attach("SIM-A-000001", 16, 16, 500);
    ASSERT_EQ(initialize(), CAP_OK);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    for (int image = 1; image <= 2; ++image) {
      ktsim_set_finger(a, 1);
      ASSERT_TRUE(rec.waitFor(kImage, image));
      ktsim_set_finger(a, 0);
      ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, image));
    }
    EXPECT_EQ(rec.fingerSequence("Supr000001"),
              (std::vector<int>{CAP_EVENT_FINGER_DOWN, kImage, CAP_EVENT_FINGER_UP,
                                CAP_EVENT_FINGER_DOWN, kImage, CAP_EVENT_FINGER_UP}));
    ASSERT_EQ(ktsim_detach(a), 0);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1));
    ASSERT_TRUE(waitUntil([&] { return !findable("Supr000001"); }));
    ktsim_attach("SIM-B-000002", 16, 16, 500);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000002"));
    EXPECT_EQ(thrown, 1);
    rec.onStatus = nullptr;
    rec.onImage = nullptr;
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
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
TEST_F(ServiceGuards, FinalizeEndsADepartureStepBetweenTwoHandleQueries) {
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
