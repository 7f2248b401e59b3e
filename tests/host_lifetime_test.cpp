// The plug-in's life as a host ends it early or oddly: the library unloaded
// while the plug-in's threads still run, or the service deleted from one of
// its own callbacks and the library unloaded right after. Through the
// shipped shared object, loaded with dlopen, against the simulator; each
// case runs in a child process, since a fault there takes the whole process
// down.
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

std::atomic<KtCaptureBase*> gDoomed{nullptr};
std::atomic<bool> gDeleted{false};
std::atomic<bool> gUnloaded{false};

void deletingImage(const char*, int32_t, int32_t, const unsigned char*, int32_t, int32_t) {
  gImages.fetch_add(1);
  KtCaptureBase* cap = gDoomed.exchange(nullptr);
  if (cap == nullptr) return;
  delete cap;
  gDeleted = true;
  // Back into the plug-in only once the host has closed the library.
  waitUntil([] { return gUnloaded.load(); });
}

// delete from an image callback, then dlclose while the callback has yet to
// return into the plug-in and the teardown waits for it: the teardown runs
// on a thread of the plug-in's own that holds the library, so nothing
// faults; both captures end with their FINGER_UP, the SDK is released, and
// the library, kept loaded for the rest of the process, hands out a new
// service that works.
void deleteFromACallbackThenUnload() {
  ktsim_reset();
  KtSimHandle scanner = ktsim_attach("DELETE-000001", 32, 24, 500);
  KtSimHandle other = ktsim_attach("DELETE-000002", 32, 24, 500);
  void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  require(library != nullptr, "dlopen");
  auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  KtCaptureBase* cap = get()[0];
  require(cap->initialize(countStatus) == CAP_OK, "initialize");
  require(waitUntil([] { return gPlugs.load() == 2; }), "both plugged");
  require(cap->startCapture("Supr000002", countStatus, countImage, 0) == CAP_OK, "startCapture");
  ktsim_set_finger(other, 1);
  require(waitUntil([] { return gImages.load() == 1; }), "the other scanner's image");
  require(cap->startCapture("Supr000001", countStatus, deletingImage, 0) == CAP_OK, "startCapture");
  gDoomed = cap;
  ktsim_set_finger(scanner, 1);
  require(waitUntil([] { return gDeleted.load(); }), "delete in the image callback returns");
  require(dlclose(library) == 0, "dlclose");
  gUnloaded = true;
  require(waitUntil([] { return ktsim_init_balance() == 0; }), "the teardown releases the SDK");
  require(waitUntil([] { return gUps.load() == 2; }), "each capture's FINGER_UP");
  void* again = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  require(again != nullptr, "the library stays loaded");
  get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(again, "getCapPlugins"));
  KtCaptureBase* fresh = nullptr;
  require(waitUntil([&] { return (fresh = get()[0]) != nullptr; }),
          "a new service once the teardown has ended");
  require(fresh->initialize(countStatus) == CAP_OK, "the new service initializes");
  require(waitUntil([] { return gPlugs.load() == 4; }), "the new service plugs both");
  require(fresh->finalize() == CAP_OK, "the new service finalizes");
  delete fresh;
  require(gUps.load() == 2 && gImages.load() == 2, "no callback after the teardown");
  _exit(0);
}

TEST(HostLifetime, DeleteFromACallbackThenUnloadFinishesTheTeardown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(deleteFromACallbackThenUnload(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace kt
