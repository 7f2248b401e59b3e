// Host callbacks that call back into the plug-in, against the simulator
// (ServiceFixture.h): a routed call from inside each callback, calls that
// would wait for their own thread (refused with CAP_ERR_WRONG_THREAD),
// calls made while another thread holds the service lock, initialize from
// a callback, and exceptions thrown by callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "ktsim.h"
#include "service/KtCaptureSupremaTesting.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {
namespace {

using Reentry = Service;

// Each callback the plug-in makes may call back into it: a routed call from
// inside it returns, since no callback is made under the service lock and
// nothing waits for the calling thread here. A hang fails at the deadline.
TEST_F(Reentry, ARoutedCallFromInsideEachCallbackReturns) {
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

// While the monitor removes sensor A, A's finger-up callback makes a routed
// call while another thread (here the test, not stopping A) holds the
// service lock: the call waits for the lock and succeeds.
TEST_F(Reentry, ARoutedCallFromASensorBeingRemovedWaitsForAnotherHolder) {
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
TEST_F(Reentry, FinalizeFromTheCallbackOfASensorTheMonitorRemovesIsRefused) {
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
TEST_F(Reentry, InitializeFromAPlugCallbackBeforeInitializeReturnsIsRefused) {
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

// stopCapture from inside each of the sensor's own capture callbacks would
// join the calling thread: it answers CAP_ERR_WRONG_THREAD, and the capture
// goes on to its next image.
TEST_F(Reentry, StopFromTheSensorsOwnCallbacksIsRefusedAndTheCaptureGoesOn) {
  const CallbackCase cases[] = {{"finger-down", CAP_EVENT_FINGER_DOWN},
                                {"image", kImage},
                                {"finger-up", CAP_EVENT_FINGER_UP}};
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    rec.clear();
    std::atomic<int> result{1};
    const auto stopInside = [&, event = c.event](const char* sensorId, int seen) {
      if (seen == event && result == 1) result = service->stopCapture(sensorId);
    };
    rec.onStatus = stopInside;
    rec.onImage = [stopInside](const char* sensorId) { stopInside(sensorId, kImage); };
    KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
    ASSERT_EQ(initialize(), CAP_OK);
    ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    for (int image = 1; image <= 2; ++image) {
      ktsim_set_finger(h, 1);
      ASSERT_TRUE(rec.waitFor(kImage, image));
      ktsim_set_finger(h, 0);
      ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, image));
    }
    EXPECT_EQ(result, CAP_ERR_WRONG_THREAD);
    rec.onStatus = nullptr;
    rec.onImage = nullptr;
    finishesWithin([&] { EXPECT_EQ(service->stopCapture("Supr000001"), CAP_OK); });
    finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  }
}

// The finger-up of a capture that finalize stops comes while finalize tears
// the sensors down. The service still counts as initialized then: initialize
// from that callback answers CAP_ERR_ALREADY_INITIALIZED (had finalize
// cleared the flag first, it would build a second binder and monitor in the
// middle of the teardown), and finalize answers CAP_ERR_WRONG_THREAD.
TEST_F(Reentry, InitializeAndFinalizeFromACallbackDuringFinalizesTeardownAreRefused) {
  restingFinger();
  std::atomic<int> initializeResult{1}, finalizeResult{1};
  rec.onStatus = [&](const char*, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    initializeResult = service->initialize(&HostRecorder::status);
    finalizeResult = service->finalize();
  };
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_EQ(initializeResult, CAP_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(finalizeResult, CAP_ERR_WRONG_THREAD);
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_FALSE(KtCaptureSupremaTesting::isInitialized(*service));
}

// What the destruction hook saw: how often it began and ended.
std::atomic<int> gDestructionsBegun{0};
std::atomic<int> gDestructionsEnded{0};
void countDestruction(const KtCaptureSuprema*, bool ended) {
  (ended ? gDestructionsEnded : gDestructionsBegun).fetch_add(1);
}

// The events recorded from `from` on, per sensor: the codes in order.
std::vector<int> codesFrom(const std::vector<Event>& events, std::size_t from,
                           const std::string& sensorId) {
  std::vector<int> codes;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].sensorId == sensorId) codes.push_back(events[i].code);
  }
  return codes;
}

// A host deletes the service from inside one of its callbacks, with two
// scanners: A, whose event the delete runs in (a plug or unplug event on the
// monitor, a capture callback on A's thread), and B, capturing with a finger
// resting on it. The delete returns at once and the destruction follows
// once the callback has returned: then only what finalize's teardown sends
// comes (A finishes the cycle or the removal it is in, B gets its
// FINGER_UP), no further plug event, every thread is joined and the SDK
// released. Done in place, the destruction would free the service under the
// running callback's thread (a use after free).
TEST_F(Reentry, DeleteFromInsideACallbackFinishesOnceTheCallbackHasReturned) {
  const std::string a = "Supr000001", b = "Supr000002";
  const struct {
    const char* name;
    int event;
    std::vector<int> restOfA;  // after the deleting callback
    std::vector<int> restOfB;
  } cases[] = {
      {"plug", CAP_EVENT_SENSOR_PLUG, {}, {}},
      {"finger-down", CAP_EVENT_FINGER_DOWN, {kImage, CAP_EVENT_FINGER_UP}, {CAP_EVENT_FINGER_UP}},
      {"image", kImage, {CAP_EVENT_FINGER_UP}, {CAP_EVENT_FINGER_UP}},
      {"finger-up", CAP_EVENT_FINGER_UP, {}, {CAP_EVENT_FINGER_UP}},
      // The monitor completes the removal it announced (A captures, no
      // finger on it), then the teardown stops B.
      {"unplug", CAP_EVENT_SENSOR_UNPLUG, {}, {CAP_EVENT_FINGER_UP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ktsim_reset();
    rec.clear();
    gDestructionsBegun = 0;
    gDestructionsEnded = 0;
    finishesWithin([&] { delete service; });
    service = KtCaptureSuprema::create(&countDestruction);
    ASSERT_NE(service, nullptr);
    std::atomic<KtCaptureSuprema*> doomed{nullptr};
    std::atomic<std::size_t> deletedAt{0};
    std::atomic<bool> deleteReturned{false};
    const auto deleteOn = [&, event = c.event](const char* sensorId, int seen) {
      if (seen != event || (event != CAP_EVENT_SENSOR_PLUG && a != sensorId)) return;
      KtCaptureSuprema* victim = doomed.exchange(nullptr);
      if (victim == nullptr) return;
      deletedAt = rec.snapshot().size();  // this callback's event is the last
      delete victim;
      deleteReturned = true;
    };
    rec.onStatus = deleteOn;
    rec.onImage = [deleteOn](const char* sensorId) { deleteOn(sensorId, kImage); };
    KtSimHandle simA = ktsim_attach("SIM-A-000001", 16, 16, 500);
    KtSimHandle simB = ktsim_attach("SIM-B-000002", 16, 16, 500);
    if (c.event == CAP_EVENT_SENSOR_PLUG) doomed = service;
    ASSERT_EQ(initialize(), CAP_OK);
    if (c.event != CAP_EVENT_SENSOR_PLUG) {
      ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
      ASSERT_EQ(start(a.c_str()), CAP_OK);
      ASSERT_EQ(start(b.c_str()), CAP_OK);
      ktsim_set_finger(simB, 1);
      ASSERT_TRUE(rec.waitFor(kImage, 1, b));
      if (c.event == CAP_EVENT_FINGER_UP) {
        ktsim_set_finger(simA, 1);
        ASSERT_TRUE(rec.waitFor(kImage, 1, a));
      }
      doomed = service;
      if (c.event == CAP_EVENT_SENSOR_UNPLUG) {
        ASSERT_EQ(ktsim_detach(simA), 0);
      } else {
        ktsim_set_finger(simA, c.event == CAP_EVENT_FINGER_UP ? 0 : 1);
      }
    }
    ASSERT_TRUE(waitUntil([&] { return gDestructionsEnded.load() == 1; }));
    service = nullptr;
    EXPECT_TRUE(deleteReturned);
    EXPECT_EQ(gDestructionsBegun, 1);
    EXPECT_EQ(env.threadsRunning, 0);
    EXPECT_EQ(ktsim_init_balance(), 0);
    // Every thread is joined: nothing more can come.
    const std::vector<Event> events = rec.snapshot();
    EXPECT_EQ(codesFrom(events, deletedAt, a), c.restOfA);
    EXPECT_EQ(codesFrom(events, deletedAt, b), c.restOfB);
    EXPECT_EQ(events.size() - deletedAt, c.restOfA.size() + c.restOfB.size());
    EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG), c.event == CAP_EVENT_SENSOR_PLUG ? 1 : 2);
    rec.onStatus = nullptr;
    rec.onImage = nullptr;
  }
}

// The FINGER_UP that finalize's teardown sends for a resting finger
// deletes the service, on the capture thread that the host's finalize is
// about to join: the destruction, on a thread of its own, waits for that
// finalize to end instead of finalizing the service a second time beside
// it (which crashed on the monitor thread finalize had already freed) and
// freeing it under it.
TEST_F(Reentry, DeleteFromTheFingerUpOfAFinalizeWaitsForThatFinalize) {
  finishesWithin([&] { delete service; });
  service = KtCaptureSuprema::create(&countDestruction);
  ASSERT_NE(service, nullptr);
  gDestructionsBegun = 0;
  gDestructionsEnded = 0;
  restingFinger();
  KtCaptureSuprema* const held = service;
  service = nullptr;
  std::atomic<KtCaptureSuprema*> doomed{held};
  std::atomic<bool> waitedOn{false};
  rec.onStatus = [&](const char*, int event) {
    KtCaptureSuprema* victim = event == CAP_EVENT_FINGER_UP ? doomed.exchange(nullptr) : nullptr;
    if (victim == nullptr) return;
    const long pauses = env.pausesOf(1);
    delete victim;
    // The destruction has begun and waits (1 ms at a time) while this
    // callback, and so the finalize, has yet to return.
    waitedOn = waitUntil([&] { return env.pausesOf(1) > pauses; });
  };
  finishesWithin([&] { EXPECT_EQ(held->finalize(), CAP_OK); });
  ASSERT_TRUE(waitUntil([] { return gDestructionsEnded.load() == 1; }));
  EXPECT_TRUE(waitedOn);
  EXPECT_EQ(gDestructionsBegun, 1);
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 1);
  rec.onStatus = nullptr;
}

struct HostFault {};

// Each callback throws once; the plug-in goes on as if it had returned: the
// capture loop delivers the rest of its image and the next one, the monitor
// keeps its list and sees the next scanner. Uncaught, the exception would
// leave a plug-in thread and end the process.
TEST_F(Reentry, AnExceptionFromAHostCallbackStopsInThePlugin) {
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

}  // namespace
}  // namespace test
}  // namespace kt
