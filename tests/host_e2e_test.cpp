// End to end: a host loads the shipped plug-in with dlopen and drives the
// simulated scanners through the host-facing header only. Real threads, the
// real platform services, the real 5 s monitor period (so only behaviour of
// a monitor's first pass is tested here).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ktcapture/KtCaptureBase.h"
#include "ktsim.h"
#include "testing/Deadline.h"
#include "testing/HostRecorder.h"

namespace kt {
namespace test {
namespace {

KtCaptureBase* loadPlugin() {
  static KtCaptureBase* cap = [] {
    void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return static_cast<KtCaptureBase*>(nullptr);
    auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
    return get != nullptr ? get()[0] : nullptr;
  }();
  return cap;
}

class HostE2E : public ::testing::Test {
 protected:
  KtCaptureBase* cap = nullptr;
  HostRecorder& rec = HostRecorder::get();

  void SetUp() override {
    ktsim_reset();
    rec.clear();
    cap = loadPlugin();
    ASSERT_NE(cap, nullptr) << dlerror();
  }
  void TearDown() override {
    rec.onStatus = nullptr;
    rec.onImage = nullptr;
    if (cap != nullptr) finishesWithin([&] { cap->finalize(); });
    ktsim_reset();
  }

  // Attaches a scanner, initializes and waits for its plug event.
  KtSimHandle attachAndInitialize(const char* scannerId = "SIM-SCANNER-000001") {
    KtSimHandle h = ktsim_attach(scannerId, 32, 24, 500);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
    EXPECT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
    return h;
  }
  int32_t start(const char* sensorId) {
    return cap->startCapture(sensorId, &HostRecorder::status, &HostRecorder::image, 0);
  }
};

TEST_F(HostE2E, FirstPassReportsAttachedScannersOnTheMonitorThread) {
  ktsim_attach("SIM-A-000001", 32, 24, 500);
  ktsim_attach("XYZ", 32, 24, 500);
  ASSERT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
  EXPECT_EQ(cap->initialize(nullptr), CAP_ERR_ALREADY_INITIALIZED);
  // Only a hang reaches the deadline; that the first pass comes before the
  // monitor's first wait is shown with the test Env (monitor_test).
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG, "Supr000001"), 1);
  EXPECT_EQ(rec.count(CAP_EVENT_SENSOR_PLUG, "SuprXYZ"), 1);
  for (const Event& e : rec.snapshot()) EXPECT_NE(e.thread, std::this_thread::get_id());
  const char* scannerId = nullptr;
  EXPECT_EQ(cap->getScannerId("SuprXYZ", &scannerId), CAP_OK);
  EXPECT_STREQ(scannerId, "XYZ");
  EXPECT_EQ(cap->unsupportedOp09("Supr000001", 5), CAP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cap->unsupportedOp09("supr000001", 5), CAP_ERR_NO_SUCH_SENSOR);
}

TEST_F(HostE2E, CaptureDeliversFingerDownImageFingerUpInOrder) {
  KtSimHandle h = attachAndInitialize();
  std::vector<unsigned char> fed(32 * 24);
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(ktsim_feed_image(h, fed.data(), 32, 24), 0);
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  EXPECT_EQ(cap->startCapture("Supr000001", nullptr, nullptr, 0), CAP_ERR_ALREADY_CAPTURING);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
  // The second placement comes to the callbacks of the first start.
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 2));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 2));
  EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK);
  EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_ERR_NOT_CAPTURING);

  const std::vector<int> codes = rec.fingerSequence("Supr000001");
  EXPECT_EQ(codes, (std::vector<int>{CAP_EVENT_FINGER_DOWN, kImage, CAP_EVENT_FINGER_UP,
                                     CAP_EVENT_FINGER_DOWN, kImage, CAP_EVENT_FINGER_UP}));
  const std::vector<Image> images = rec.imageSnapshot();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 32);
  EXPECT_EQ(images[0].height, 24);
  EXPECT_EQ(images[0].xResolution, 500);
  EXPECT_EQ(images[0].yResolution, 500);
  EXPECT_EQ(images[0].pixels, fed);  // exactly as the SDK delivered it
  // Every finger callback names the sensor by one pointer into the sensor.
  const void* idPointer = nullptr;
  for (const Event& e : rec.snapshot()) {
    if (e.code == CAP_EVENT_SENSOR_PLUG) continue;
    if (idPointer == nullptr) idPointer = e.idPointer;
    EXPECT_EQ(e.idPointer, idPointer);
  }
  int parameter = 0, value = -1;
  EXPECT_EQ(ktsim_last_parameter(&parameter, &value), h);
  EXPECT_EQ(parameter, 201);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_SetParameter), 1);
  EXPECT_GE(ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer), 2);
}

TEST_F(HostE2E, StopWithTheFingerOnDeliversFingerUpBeforeItReturns) {
  KtSimHandle h = attachAndInitialize();
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK); });
  EXPECT_EQ(rec.count(CAP_EVENT_FINGER_UP), 1);  // before stopCapture returned
  EXPECT_TRUE(wellFormed(rec.fingerSequence("Supr000001")));
}

TEST_F(HostE2E, StopWhileWaitingForAFingerSendsNoEvent) {
  attachAndInitialize();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    if (round % 2) {
      ASSERT_TRUE(waitUntil([] { return ktsim_waiting_captures() == 1; }));
    }
    finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK); });
  }
  EXPECT_EQ(rec.fingerSequence("Supr000001").size(), 0u);
  EXPECT_EQ(ktsim_waiting_captures(), 0);
}

// An SDK that loses an abort which comes after its capture call began but
// before the call waits: stops that land in that window still return, since
// the stopper sends the abort again until the capture loop has ended.
TEST_F(HostE2E, StopJustAsTheCaptureCallBeginsReturnsThoughTheAbortIsLost) {
  ASSERT_EQ(ktsim_load_scenario("ids=SIM-SCANNER-000001;size=32x24;auto=off;"
                                "fingeron_delay_us=0;capture_wait_delay_us=50000"),
            0);
  ASSERT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  for (int round = 0; round < 10; ++round) {
    const long calls = ktsim_calls(KTSIM_UFS_CaptureSingleImage);
    ASSERT_EQ(start("Supr000001"), CAP_OK);
    ASSERT_TRUE(waitUntil([&] { return ktsim_calls(KTSIM_UFS_CaptureSingleImage) > calls; }));
    finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK); },
                   std::chrono::seconds(5));
  }
  EXPECT_GT(ktsim_lost_aborts(), 0) << "no stop came inside the window";
  EXPECT_EQ(rec.fingerSequence("Supr000001").size(), 0u);
}

TEST_F(HostE2E, StartStopStartUsesTheNewCallbacksAndSendsTheParameterAgain) {
  KtSimHandle h = attachAndInitialize();
  // NULL callbacks: captures still run, nothing is delivered.
  ASSERT_EQ(cap->startCapture("Supr000001", nullptr, nullptr, 0), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(waitUntil([] { return ktsim_calls(KTSIM_UFS_IsFingerOn) > 0; }));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(waitUntil([] { return ktsim_calls(KTSIM_UFS_ClearCaptureImageBuffer) > 0; }));
  ASSERT_EQ(cap->stopCapture("Supr000001"), CAP_OK);
  EXPECT_EQ(rec.fingerSequence("Supr000001").size(), 0u);

  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
  ASSERT_EQ(cap->stopCapture("Supr000001"), CAP_OK);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_SetParameter), 2);
}

TEST_F(HostE2E, CallbacksThatCallBackIntoThePlugin) {
  attachAndInitialize();
  std::atomic<int> stopFromOwnCallback{1}, idFromCallback{1}, finalizeFromCapture{1},
      initializeFromCapture{1};
  rec.onImage = [&](const char* sensorId) {
    stopFromOwnCallback = cap->stopCapture(sensorId);
    const char* scannerId = nullptr;
    idFromCallback = cap->getScannerId(sensorId, &scannerId);  // nothing stops it: works
    finalizeFromCapture = cap->finalize();
    initializeFromCapture = cap->initialize(nullptr);
  };
  KtSimHandle h = ktsim_find("SIM-SCANNER-000001");
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  ktsim_set_finger(h, 0);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1));
  EXPECT_EQ(stopFromOwnCallback, CAP_ERR_WRONG_THREAD);
  EXPECT_EQ(idFromCallback, CAP_OK);
  EXPECT_EQ(finalizeFromCapture, CAP_ERR_WRONG_THREAD);
  EXPECT_EQ(initializeFromCapture, CAP_ERR_ALREADY_INITIALIZED);
  // The capture goes on after the refused stop.
  rec.onImage = nullptr;
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 2));
  ktsim_set_finger(h, 0);
  finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK); });
}

TEST_F(HostE2E, RoutedCallFromACaptureBeingStoppedAnswersWrongThreadInsteadOfHanging) {
  KtSimHandle h = attachAndInitialize();
  std::atomic<int> fromFingerUp{1};
  rec.onStatus = [&](const char* sensorId, int event) {
    if (event != CAP_EVENT_FINGER_UP) return;
    const char* scannerId = nullptr;
    fromFingerUp = cap->getScannerId(sensorId, &scannerId);
  };
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(rec.waitFor(kImage, 1));
  // The FINGER_UP callback runs while this thread holds the lock and waits.
  finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000001"), CAP_OK); });
  EXPECT_EQ(fromFingerUp, CAP_ERR_WRONG_THREAD);
}

TEST_F(HostE2E, FinalizeAndInitializeFromTheMonitorsCallback) {
  ktsim_attach("SIM-SCANNER-000001", 32, 24, 500);
  std::atomic<int> finalizeResult{1}, initializeResult{1};
  rec.onStatus = [&](const char*, int event) {
    if (event != CAP_EVENT_SENSOR_PLUG) return;
    finalizeResult = cap->finalize();
    initializeResult = cap->initialize(nullptr);
  };
  ASSERT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1));
  ASSERT_TRUE(waitUntil([&] { return initializeResult != 1; }));
  EXPECT_EQ(finalizeResult, CAP_ERR_WRONG_THREAD);
  EXPECT_EQ(initializeResult, CAP_ERR_ALREADY_INITIALIZED);
  // The service goes on running.
  const char* scannerId = nullptr;
  EXPECT_EQ(cap->getScannerId("Supr000001", &scannerId), CAP_OK);
}

TEST_F(HostE2E, LifecycleErrorsAndReinitialization) {
  EXPECT_EQ(cap->finalize(), CAP_ERR_NOT_INITIALIZED);
  ktsim_fail(KTSIM_UFS_Init, 1, -1, 3);
  EXPECT_EQ(cap->initialize(&HostRecorder::status), CAP_ERR_INIT_FAILED);
  EXPECT_EQ(ktsim_calls(KTSIM_UFS_Uninit), 0);  // no Uninit after a failed Init
  EXPECT_EQ(cap->finalize(), CAP_ERR_NOT_INITIALIZED);
  ktsim_clear_failures();

  attachAndInitialize();
  ASSERT_EQ(start("Supr000001"), CAP_OK);
  const size_t before = rec.snapshot().size();
  finishesWithin([&] { EXPECT_EQ(cap->finalize(), CAP_OK); });
  EXPECT_EQ(rec.snapshot().size(), before);  // finalize sends nothing
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_EQ(ktsim_waiting_captures(), 0);
  const char* scannerId = nullptr;
  EXPECT_EQ(cap->getScannerId("Supr000001", &scannerId), CAP_ERR_NO_SUCH_SENSOR);

  // Initialized again: the scanner is reported once more.
  ASSERT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 2));
  EXPECT_EQ(cap->getScannerId("Supr000001", &scannerId), CAP_OK);
}

TEST_F(HostE2E, NullInitializeCallbackStillKeepsTheList) {
  ktsim_attach("SIM-SCANNER-000001", 32, 24, 500);
  ASSERT_EQ(cap->initialize(nullptr), CAP_OK);
  const char* scannerId = nullptr;
  ASSERT_TRUE(waitUntil([&] { return cap->getScannerId("Supr000001", &scannerId) == CAP_OK; }));
  EXPECT_STREQ(scannerId, "SIM-SCANNER-000001");
}

}  // namespace
}  // namespace test
}  // namespace kt
