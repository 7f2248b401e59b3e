// ServiceFixture.h - the capture service against the simulator, with the
// fast platform seam: the monitor's 5 s cycle shrinks to about 50 ms.
// ServiceOnTestEnv is that much; Service adds the recording host of the
// service tests and the service fault tests. The fault-injection tests
// (reliability/) build their checking host on ServiceOnTestEnv.
#ifndef KT_TESTS_SERVICEFIXTURE_H
#define KT_TESTS_SERVICEFIXTURE_H

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "ktsim.h"
#include "service/KtCaptureSuprema.h"
#include "testing/Deadline.h"
#include "testing/HostRecorder.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {

// A fresh simulator and service object on the test Env for every test.
class ServiceOnTestEnv : public ::testing::Test {
 protected:
  TestEnv env;
  ScopedEnv scoped{&env};
  KtCaptureSuprema* service = nullptr;

  void SetUp() override {
    ktsim_reset();
    env.pauseDivisor = 100;
    service = KtCaptureSuprema::create();
    ASSERT_NE(service, nullptr);
  }
  // Deletes the service within a deadline; it leaves no thread running.
  void deleteService() {
    finishesWithin([&] { delete service; });
    service = nullptr;
    EXPECT_EQ(env.threadsRunning, 0);
  }
};

// Every callback the plug-in makes, by the event it reports (kImage for the
// image callback): for the tests that act inside each one in turn.
struct CallbackCase {
  const char* name;
  int event;
};
inline constexpr CallbackCase kEveryCallback[] = {
    {"plug", CAP_EVENT_SENSOR_PLUG},    {"finger-down", CAP_EVENT_FINGER_DOWN}, {"image", kImage},
    {"finger-up", CAP_EVENT_FINGER_UP}, {"unplug", CAP_EVENT_SENSOR_UNPLUG},
};

class Service : public ServiceOnTestEnv {
 protected:
  HostRecorder& rec = HostRecorder::get();

  void SetUp() override {
    rec.clear();
    ServiceOnTestEnv::SetUp();
  }
  void TearDown() override {
    rec.onStatus = nullptr;
    rec.onImage = nullptr;
    deleteService();
    EXPECT_EQ(ktsim_init_balance(), 0);
    ktsim_reset();
  }
  int32_t initialize() { return service->initialize(&HostRecorder::status); }
  int32_t start(const char* sensorId) {
    return service->startCapture(sensorId, &HostRecorder::status, &HostRecorder::image, 0);
  }
  // Waits for `n` more monitor passes (each pass makes one count query).
  void passes(int n) {
    const long target = ktsim_calls(KTSIM_UFS_GetScannerNumber) + n;
    ASSERT_TRUE(waitUntil([&] { return ktsim_calls(KTSIM_UFS_GetScannerNumber) >= target; }));
  }
  // A capturing sensor with a finger resting on it, its image delivered.
  KtSimHandle restingFinger() {
    KtSimHandle h = ktsim_attach("SIM-A-000001", 16, 16, 500);
    EXPECT_EQ(initialize(), CAP_OK);
    EXPECT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    EXPECT_EQ(start("Supr000001"), CAP_OK);
    ktsim_set_finger(h, 1);
    EXPECT_TRUE(rec.waitFor(kImage, 1));
    return h;
  }
  bool findable(const char* sensorId) {
    const char* scannerId = nullptr;
    return service->getScannerId(sensorId, &scannerId) == CAP_OK;
  }
  // Holds the next image callback until the monitor has sent the unplug of
  // `sensorId` and begun to stop that sensor's capture (its abort). The
  // finger-up that follows then comes from a sensor that is no longer
  // listed and no longer captures, while the monitor waits for its thread.
  // Call before the scanner is detached.
  void holdImageUntilRemoval(const std::string& sensorId) {
    const long aborts = ktsim_calls(KTSIM_UFS_AbortCapturing);
    rec.onImage = [this, sensorId, aborts](const char*) {
      waitUntil([&] {
        return rec.count(CAP_EVENT_SENSOR_UNPLUG, sensorId) > 0 &&
               ktsim_calls(KTSIM_UFS_AbortCapturing) > aborts;
      });
    };
  }
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTS_SERVICEFIXTURE_H
