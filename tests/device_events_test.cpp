// The monitor and the system's device events, fed through the test seam:
// an event starts a pass at once, a storm of them is paced, finalize ends
// the listening, and without device events the poll alone finds scanners.
//
// The seam here makes the poll never come: each step of the monitor's 5 s
// wait lasts until its flag is set, so a pass that a test sees after the
// first one came from a device event (or a stop), never from the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "ktsim.h"
#include "platform/Timings.h"
#include "service/KtCaptureSuprema.h"
#include "testing/Deadline.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

class EventsOnlyEnv : public TestEnv {
 public:
  // False: the poll comes as usual (its 5 s shortened a hundredfold).
  std::atomic<bool> pollNeverComes{true};
  // Steps of the monitor's wait begun: one after each pass that no event
  // follows at once.
  std::atomic<long> steps{0};
  void pauseFor(Pause& pause, unsigned ms, const std::atomic<bool>& flag, bool until) override {
    if (until && ms == kMonitorStepMs) {
      ++steps;
      if (pollNeverComes) {
        ++pauses;
        // A minute stands for "never"; the tests' deadlines are shorter.
        EnvWrapper::pauseFor(pause, 60000, flag, until);
        return;
      }
      ms /= 100;
    }
    TestEnv::pauseFor(pause, ms, flag, until);
  }
};

class DeviceEvents : public ::testing::Test {
 protected:
  EventsOnlyEnv env;
  ScopedEnv scoped{&env};
  HostRecorder& rec = HostRecorder::get();
  KtCaptureSuprema* service = nullptr;

  void SetUp() override {
    ktsim_reset();
    rec.clear();
    service = KtCaptureSuprema::create();
    ASSERT_NE(service, nullptr);
  }
  void TearDown() override {
    finishesWithin([&] { delete service; });
    EXPECT_EQ(env.threadsRunning, 0);
    EXPECT_EQ(env.watchesLive, 0);
    EXPECT_EQ(ktsim_init_balance(), 0);
    ktsim_reset();
  }
  long passCount() { return ktsim_calls(KTSIM_UFS_GetScannerNumber); }
  // Initializes and waits for the first pass to end (its wait has begun).
  void initializeAndPass() {
    ASSERT_EQ(service->initialize(&HostRecorder::status), CAP_OK);
    ASSERT_TRUE(waitUntil([&] { return env.pauses > 0 && env.watchesLive == 1; }));
  }
  bool findable(const char* sensorId) {
    const char* scannerId = nullptr;
    return service->getScannerId(sensorId, &scannerId) == CAP_OK;
  }
};

TEST_F(DeviceEvents, APlugAndAnUnplugReachTheHostAtTheirEventWithoutThePoll) {
  initializeAndPass();
  EXPECT_EQ(env.watchedVendor, 0x16D1);
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_TRUE(env.sendDeviceEvent());
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000001"));
  ASSERT_EQ(ktsim_detach(h), 0);
  ASSERT_TRUE(env.sendDeviceEvent());
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000001"));
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// Events with no change behind them (another device of the maker, a
// scanner that the SDK does not report) cost one pass each, which tells the
// host nothing and leaves the listed sensors as they are: when the monitor
// is back in its wait, it has made exactly one pass for the event.
TEST_F(DeviceEvents, EventsWithNoScannerBehindThemCostOnePassEachAndChangeNothing) {
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  initializeAndPass();
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  for (int event = 0; event < 3; ++event) {
    const long passesBefore = passCount();
    const long stepsBefore = env.steps;
    ASSERT_TRUE(env.sendDeviceEvent());
    ASSERT_TRUE(waitUntil([&] { return env.steps > stepsBefore; }));
    EXPECT_EQ(passCount(), passesBefore + 1) << "event " << event;
  }
  EXPECT_TRUE(findable("Supr000001"));
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG), 1);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_UNPLUG), 0);
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// An event that comes while a pass runs, after the pass has read what is
// attached, brings another pass: here the plug callback of the first
// scanner (inside the pass) attaches a second one and sends its event.
TEST_F(DeviceEvents, AnEventDuringAPassBringsAnotherPass) {
  initializeAndPass();
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event == CAP_EVENT_SENSOR_PLUG && std::string(sensorId) == "Supr000001") {
      ktsim_attach("SIM-B-000002", 16, 16, 500);
      env.sendDeviceEvent();
    }
  };
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_TRUE(env.sendDeviceEvent());
  EXPECT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000002"));
  rec.onStatus = nullptr;
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// Events back to back: passes begin at least the spacing apart, so a storm
// of a given length gets at most length / spacing + 1 passes, and a pass
// follows the storm's last event (the scanner attached just before it is
// found although the poll never comes).
TEST_F(DeviceEvents, AStormGetsOnePassPerSpacingAndAPassAfterItsLastEvent) {
  initializeAndPass();
  const long before = passCount();
  const Clock::time_point began = Clock::now();
  const auto length = std::chrono::milliseconds(400);
  long events = 0;
  while (Clock::now() - began < length) {
    ASSERT_TRUE(env.sendDeviceEvent());
    ++events;
    std::this_thread::yield();
  }
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_TRUE(env.sendDeviceEvent());
  const double stormMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  const long stormPasses = passCount() - before;
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000001"));
  const long allowed = static_cast<long>(stormMs / kEventPassSpacingMs) + 1;
  EXPECT_LE(stormPasses, allowed) << events << " events in " << stormMs << " ms";
  EXPECT_GE(stormPasses, 1);
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// finalize ends the listening before it returns: events sent meanwhile,
// from another thread, change nothing, reach no host and hold nothing up;
// after it no sink is listening. Initialized again, the service listens
// again.
TEST_F(DeviceEvents, FinalizeEndsTheListeningAndEventsDuringItAreHarmless) {
  ktsim_attach("SIM-A-000001", 16, 16, 500);
  initializeAndPass();
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  std::atomic<bool> stormEnds{false};
  std::atomic<long> heard{0};
  std::thread storm([&] {
    while (!stormEnds) {
      if (env.sendDeviceEvent()) ++heard;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(waitUntil([&] { return heard > 10; }));
  const int callbacksBefore = rec.count(CAP_EVENT_SENSOR_PLUG) + rec.count(CAP_EVENT_SENSOR_UNPLUG);
  finishesWithin([&] { EXPECT_EQ(service->finalize(), CAP_OK); });
  EXPECT_EQ(env.watchesLive, 0);
  EXPECT_FALSE(env.sendDeviceEvent());
  stormEnds = true;
  storm.join();
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG) + rec.count(CAP_EVENT_SENSOR_UNPLUG), callbacksBefore);

  initializeAndPass();
  EXPECT_EQ(env.watchesStarted, 2);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// A system without device events (no libudev, no notification service):
// the poll alone finds scanners, as before.
TEST_F(DeviceEvents, WithoutDeviceEventsThePollAloneFindsScanners) {
  env.failWatch = true;
  env.pollNeverComes = false;
  ASSERT_EQ(service->initialize(&HostRecorder::status), CAP_OK);
  KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000001"));
  ASSERT_EQ(ktsim_detach(h), 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000001"));
  EXPECT_EQ(env.watchesStarted, 0);
  EXPECT_EQ(service->finalize(), CAP_OK);
}

// The system's own watch (udev's monitor on Linux, the configuration
// manager's notifications on Windows): made and deleted at once, whether
// this system offers device events or not (nullptr: a container without
// udev's socket still gives a monitor; Wine 8 has no CM_Register_Notification).
TEST(SystemDeviceWatch, StartsAndEndsAtOnce) {
  struct Sink final : DeviceEventSink {
    std::atomic<int> events{0};
    void deviceEvent() override { ++events; }
  } sink;
  for (int round = 0; round < 3; ++round) {
    DeviceWatch* watch = defaultEnv()->watchDevices(0x16D1, &sink);
    finishesWithin([&] { delete watch; });
  }
}

}  // namespace
}  // namespace test
}  // namespace kt
