// End to end from outside the host: a host loads the shipped plug-in with
// dlopen (the simulator linked in), and everything the scanners do comes
// through the control socket: a scanner is attached, a PNG written here is
// fed, the finger is placed and lifted, the scanner is detached. The real
// 5 s monitor period applies: the scanner is attached before the plug-in
// starts, so its first pass reports it, and the unplug takes up to one
// period.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ktcapture/KtCaptureBase.h"
#include "ktsim.h"
#include "testing/Deadline.h"
#include "testing/HostRecorder.h"
#include "testing/LineClient.h"
#include "testing/Png.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

using Client = kt::test::LineClient;
using kt::test::TempDir;

// One monitor period and some slack.
constexpr std::chrono::seconds kMonitorDeadline{6};

KtCaptureBase* loadPlugin() {
  void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  return get != nullptr ? get()[0] : nullptr;
}

TEST(SocketHost, ScannerDrivenThroughTheSocketReachesTheHost) {
  HostRecorder& rec = HostRecorder::get();
  rec.clear();
  ktsim_reset();
  TempDir dir{"ktsim-sock"};
  ASSERT_TRUE(dir.ok());
  const std::string socketPath = dir / "ctl.sock";
  ASSERT_EQ(ktsim_listen(socketPath.c_str()), 0);
  auto c = Client::connect(socketPath);
  ASSERT_NE(c, nullptr);

  // Attached from outside before the plug-in starts: reported by the
  // monitor's first pass (a pass that comes after an attach is the
  // unplug's below).
  EXPECT_EQ(c->command("attach SIM-PNG-000007 40x30 500"), "ok SIM-PNG-000007 40x30@500");
  KtCaptureBase* cap = loadPlugin();
  ASSERT_NE(cap, nullptr) << dlerror();
  ASSERT_EQ(cap->initialize(&HostRecorder::status), CAP_OK);
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_PLUG, 1, "Supr000007", kMonitorDeadline));

  // A PNG of a size of its own, with every gray level in it.
  constexpr int kW = 64, kH = 48;
  std::vector<unsigned char> png(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      png[y * kW + x] = static_cast<unsigned char>((x * 4 + y * 5) & 255);
  }
  const std::string file = dir / "finger print.png";
  ASSERT_TRUE(kt::test::writePng(file, kW, kH, PNG_FORMAT_GRAY, png.data()));

  ASSERT_EQ(cap->startCapture("Supr000007", &HostRecorder::status, &HostRecorder::image, 0),
            CAP_OK);
  EXPECT_EQ(c->command("feed SIM-PNG-000007 " + file), "ok SIM-PNG-000007 64x48");
  EXPECT_EQ(c->command("finger SIM-PNG-000007 on"), "ok SIM-PNG-000007 finger=on");
  ASSERT_TRUE(rec.waitFor(kImage, 1, "Supr000007"));
  EXPECT_EQ(c->command("finger SIM-PNG-000007 off"), "ok SIM-PNG-000007 finger=off");
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_FINGER_UP, 1, "Supr000007"));
  finishesWithin([&] { EXPECT_EQ(cap->stopCapture("Supr000007"), CAP_OK); });

  const std::vector<Image> images = rec.imageSnapshot();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, kW);
  EXPECT_EQ(images[0].height, kH);
  EXPECT_EQ(images[0].xResolution, 500);
  EXPECT_EQ(images[0].pixels, png) << "the PNG's pixels, unchanged";
  EXPECT_EQ(rec.fingerSequence("Supr000007"),
            (std::vector<int>{CAP_EVENT_FINGER_DOWN, kImage, CAP_EVENT_FINGER_UP}));

  // Detached from outside: the next pass reports it gone.
  EXPECT_EQ(c->command("detach SIM-PNG-000007"), "ok SIM-PNG-000007");
  ASSERT_TRUE(rec.waitFor(CAP_EVENT_SENSOR_UNPLUG, 1, "Supr000007", kMonitorDeadline));

  finishesWithin([&] { EXPECT_EQ(cap->finalize(), CAP_OK); });
  ktsim_stop_listening();
  ktsim_reset();
}

}  // namespace
}  // namespace test
}  // namespace kt
