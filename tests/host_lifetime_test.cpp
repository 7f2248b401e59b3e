// The plug-in's life as a host ends it early or oddly: the library unloaded
// while the plug-in's threads still run. Through the shipped shared object,
// loaded with dlopen, against the simulator; each case runs in a child
// process, since a fault there takes the whole process down.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "ktcapture/KtCaptureBase.h"
#include "ktsim.h"
#include "testing/Deadline.h"

namespace kt {
namespace test {
namespace {

std::atomic<int> gImages{0};
std::atomic<int> gPlugs{0};
std::atomic<int> gUps{0};

void countStatus(const char*, int32_t event) {
  if (event == CAP_EVENT_SENSOR_PLUG) gPlugs.fetch_add(1);
  if (event == CAP_EVENT_FINGER_UP) gUps.fetch_add(1);
}
void countImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  gImages.fetch_add(1);
}

// In the child: prints what failed and exits with 1, or exits with 0.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  _exit(1);
}

// dlclose while initialized and capturing: the monitor and the capture
// thread go on (a new scanner is still plugged, images still arrive),
// since the plug-in holds its own library while they run.
void unloadWhileCapturing() {
  ktsim_reset();
  KtSimHandle scanner = ktsim_attach("UNLOAD-000001", 32, 24, 500);
  void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  require(library != nullptr, "dlopen");
  auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  KtCaptureBase* cap = get()[0];
  require(cap->initialize(countStatus) == CAP_OK, "initialize");
  require(waitUntil([] { return gPlugs.load() == 1; }), "plug");
  require(cap->startCapture("Supr000001", countStatus, countImage, 0) == CAP_OK, "startCapture");
  require(dlclose(library) == 0, "dlclose");
  for (int image = 1; image <= 2; ++image) {
    ktsim_set_finger(scanner, 1);
    require(waitUntil([&] { return gImages.load() >= image; }), "an image after the unload");
    ktsim_set_finger(scanner, 0);
    require(waitUntil([&] { return gUps.load() >= image; }), "FINGER_UP after the unload");
  }
  ktsim_attach("UNLOAD-000002", 32, 24, 500);
  require(waitUntil([] { return gPlugs.load() == 2; }, std::chrono::seconds(15)),
          "a plug from the monitor's next pass after the unload");
  _exit(0);
}

TEST(HostLifetime, UnloadWhileInitializedLeavesThePluginsThreadsRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unloadWhileCapturing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace kt
