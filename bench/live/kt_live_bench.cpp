// kt-live-bench: what the live view of kt-capture --serve costs the capture,
// in one run. The shipped plug-in captures from one simulated scanner in
// zero-delay mode through kt-capture's own callbacks and event queue; in
// alternate rounds the same capture also feeds the live view (hub, encoder,
// HTTP server) with 16 viewers on loopback, each reading the event stream
// and fetching every image it announces, as the page does. Prints one JSON
// object: images per second with and without, their ratio (the median of
// the rounds' own ratios), and the encoder's counts against the viewers'.
//
//   kt-live-bench [--quick] [--rounds N] [--seconds S] [--viewers N]
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ktcapture/KtCaptureBase.h"
#include "ktsim.h"
#include "live_hub.h"
#include "live_server.h"
#include "session/event_queue.h"
#include "session/image_tap.h"
#include "session/plugin_callbacks.h"
#include "viewer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ktcap::live::ActionResult;

constexpr const char* kScenario =
    "scanners=1;ids=SIM-A-000001;size=300x400;dpi=500;auto=0/0;fingeron_delay_us=0";
constexpr auto kDeadline = std::chrono::seconds(20);

std::atomic<long> gImages{0};

void onImage(const char* sensorId, std::int32_t width, std::int32_t height,
             const unsigned char* pixels, std::int32_t xDpi, std::int32_t yDpi) {
  ktcap::ktcapOnImage(sensorId, width, height, pixels, xDpi, yDpi);
  gImages.fetch_add(1, std::memory_order_relaxed);
}

// The page's start and stop are not used here.
class NoCapture : public ktcap::live::CaptureActions {
 public:
  ActionResult startCapture(const std::string&) override { return {501, "not here"}; }
  ActionResult stopCapture(const std::string&) override { return {501, "not here"}; }
};

class Tap : public ktcap::ImageTap {
 public:
  explicit Tap(ktcap::live::LiveHub& hub) : hub(hub) {}
  void onImage(const char* sensorId, int width, int height, const unsigned char* pixels, int xDpi,
               int yDpi) override {
    hub.offerImage(sensorId, width, height, pixels, xDpi, yDpi);
  }

 private:
  ktcap::live::LiveHub& hub;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

int fail(const char* what) {
  std::fprintf(stderr, "kt-live-bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  double seconds = 0.3;
  int viewerCount = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      rounds = 2;
      seconds = 0.05;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.01, std::atof(argv[++i]));
    } else if (arg == "--viewers" && i + 1 < argc) {
      viewerCount = std::max(0, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: kt-live-bench [--quick] [--rounds N] [--seconds S] [--viewers N]\n");
      return 2;
    }
  }

  void* library = dlopen(KT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail("cannot open the plug-in");
  auto get = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  if (get == nullptr || get()[0] == nullptr) return fail("the plug-in offers no interface");
  KtCaptureBase* plugin = get()[0];
  ktsim_load_scenario(kScenario);

  ktcap::EventQueue queue(Clock::now(), 3);  // kt-capture's default count
  if (!queue.open().ok()) return fail("no wake-up");
  ktcap::CallbackTarget target;
  target.plugin = plugin;
  target.queue = &queue;
  ktcap::setCallbackTarget(&target);
  if (plugin->initialize(ktcap::ktcapOnSensorStatus) != CAP_OK) return fail("initialize failed");
  std::string sensorId;
  for (const auto until = Clock::now() + kDeadline; sensorId.empty() && Clock::now() < until;) {
    for (const ktcap::Event& event : queue.takeAll()) {
      if (event.kind == ktcap::EventKind::Plug) sensorId = event.sensorId;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (sensorId.empty()) return fail("no sensor arrived");

  ktcap::live::LiveHub hub(ktcap::live::RunInfo{});
  NoCapture noCapture;
  ktcap::live::LiveServer server(hub, noCapture);
  ktcap::live::ListenAddress address;
  address.host = "127.0.0.1";
  if (!hub.start()) return fail("");
  const ktcap::Status started = server.start(address, nullptr);
  if (!started.ok()) return fail(started.message().c_str());
  hub.updateSensor(sensorId, "SIM-A-000001", true, true);
  const std::string url = server.url();
  const std::string token = url.substr(url.find("token=") + 6);
  std::vector<std::unique_ptr<ktbench::Viewer>> viewers;
  for (int i = 0; i < viewerCount; ++i) {
    viewers.push_back(std::make_unique<ktbench::Viewer>(server.port(), token));
  }
  while (hub.viewers() < static_cast<std::size_t>(viewerCount)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  Tap tap(hub);
  // One measurement: start, settle, count for `seconds`, stop. The main
  // thread keeps taking the queue's events, as kt-capture's does.
  auto measure = [&](bool live) {
    target.tap = live ? &tap : nullptr;  // no capture runs: no callback reads it now
    plugin->startCapture(sensorId.c_str(), ktcap::ktcapOnFingerStatus, onImage, 0);
    const auto settle = Clock::now() + std::chrono::milliseconds(20);
    while (Clock::now() < settle) queue.takeAll();
    const long before = gImages.load();
    const auto from = Clock::now();
    const auto until =
        from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      queue.takeAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long images = gImages.load() - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    plugin->stopCapture(sensorId.c_str());
    queue.takeAll();
    return images / elapsed;
  };

  // One round of each, not counted: caches, the encoder and the viewers' connections warm up.
  measure(false);
  measure(true);
  std::vector<double> plain;
  std::vector<double> withLive;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so that neither always meets a warmer machine.
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = measure(false);
      b = measure(true);
    } else {
      b = measure(true);
      a = measure(false);
    }
    plain.push_back(a);
    withLive.push_back(b);
    ratios.push_back(a > 0 ? b / a : 0);
  }
  // Let the last images reach every viewer before the counts are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ktcap::live::LiveHub::Counters counts = hub.counters();
  hub.end("the benchmark is over");
  long notices = 0;
  long fetched = 0;
  std::set<long> announced;
  for (auto& viewer : viewers) {
    viewer->join();
    notices += viewer->notices();
    fetched += viewer->fetched();
    const std::set<long> numbers = viewer->numbers();
    announced.insert(numbers.begin(), numbers.end());
  }
  server.stop();
  plugin->finalize();
  ktcap::setCallbackTarget(nullptr);

  std::printf(
      "{\"viewers\": %d, \"rounds\": %d, \"secondsPerRound\": %g, \"plainImagesPerSecond\": %.0f, "
      "\"liveImagesPerSecond\": %.0f, \"ratio\": %.3f, \"ratioMin\": %.3f, \"ratioMax\": %.3f, "
      "\"offered\": %ld, \"skipped\": %ld, \"encoded\": %ld, \"noticesQueued\": %ld, "
      "\"noticesReceived\": %ld, \"imagesAnnounced\": %zu, \"imagesFetched\": %ld}\n",
      viewerCount, rounds, seconds, median(plain), median(withLive), median(ratios),
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), counts.offered, counts.skipped,
      counts.encoded, counts.sent, notices, announced.size(), fetched);
  return 0;
}
