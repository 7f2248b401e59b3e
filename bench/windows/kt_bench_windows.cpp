// kt_bench_windows.cpp - the Windows build's benchmark, run under Wine (or
// on Windows): capture throughput through KtCaptureSuprema.dll side by side
// with the same host calling the simulator directly, the time a
// stopCapture takes, and the DLL's size.
//
// Zero-delay mode: the simulator's every capture succeeds at once and the
// finger reads as lifted at once. The direct loop makes the plug-in's vendor
// calls itself, in the same order (set parameter once; then capture, buffer
// info, read, finger poll until off, clear) on a thread of its own, and
// calls the same host callbacks, which read every pixel. It does the
// plug-in's own work besides: one image buffer kept while the size stays,
// cleared before each read. What is left between the two is the plug-in's
// own cost per image.
//
//   kt-bench-windows.exe [--quick]     prints one line per figure
//   kt-bench-windows.exe --version
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "ktcapture/KtCaptureBase.h"
#include "scanner/VendorEntryPoints.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
F symbol(HMODULE module, const char* name) {
  F function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr) {
    std::fprintf(stderr, "kt-bench-windows: no %s\n", name);
    std::exit(1);
  }
  return function;
}

// The simulator: its control API and the vendor entry points the loop calls.
// The simulator's entry point at `position` of KT_VENDOR_API, as its own
// function type.
template <int Position>
typename kt::VendorFunction<Position>::Type entry(HMODULE module) {
  return symbol<typename kt::VendorFunction<Position>::Type>(module,
                                                             kt::kVendorEntryNames[Position]);
}

struct Sdk {
  void (*reset)();
  void* (*attach)(const char*, int, int, int);
  void (*setAuto)(int, int);
  int (*init)();
  int (*uninit)();
  int (*getScannerHandle)(int, void**);
  int (*setParameter)(void*, int, void*);
  int (*captureSingleImage)(void*);
  int (*getCaptureImageBufferInfo)(void*, int*, int*, int*);
  int (*getCaptureImageBuffer)(void*, unsigned char*);
  int (*isFingerOn)(void*, int*);
  int (*clearCaptureImageBuffer)(void*);
};

// The host callbacks: count the images and read every pixel.
std::atomic<long> gImages{0};
std::atomic<unsigned> gChecksum{0};
std::atomic<int> gPlugged{0};

void onStatus(const char*, int32_t event) {
  if (event == CAP_EVENT_SENSOR_PLUG) gPlugged.fetch_add(1);
}

void onImage(const char*, int32_t width, int32_t height, const unsigned char* pixels, int32_t,
             int32_t) {
  unsigned sum = 0;
  const long bytes = static_cast<long>(width) * height;
  for (long i = 0; i < bytes; ++i) sum += pixels[i];
  gChecksum.fetch_add(sum, std::memory_order_relaxed);
  gImages.fetch_add(1, std::memory_order_relaxed);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Images per second of the direct loop over `duration`.
double directRate(const Sdk& sdk, Clock::duration duration) {
  sdk.reset();
  sdk.setAuto(0, 0);
  sdk.attach("BENCH-000001", 300, 400, 500);
  sdk.init();
  void* scanner = nullptr;
  sdk.getScannerHandle(0, &scanner);
  long images = 0;
  Clock::duration took{};
  std::thread loop([&] {
    int value = 0;
    sdk.setParameter(scanner, 201, &value);
    const auto start = Clock::now();
    // One image buffer kept while the size stays and cleared before each
    // read, as the plug-in does: under Wine a heap block of an image's size
    // per image costs more than the image.
    unsigned char* pixels = nullptr;
    std::size_t pixelBytes = 0;
    // The clock is read every 32 images: under Wine reading it costs about
    // as much as an image.
    for (long tries = 0; (tries & 31) != 0 || Clock::now() - start < duration; ++tries) {
      if (sdk.captureSingleImage(scanner) != 0) continue;
      int width = 0, height = 0, resolution = 0;
      if (sdk.getCaptureImageBufferInfo(scanner, &width, &height, &resolution) != 0) continue;
      const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (pixels == nullptr || bytes != pixelBytes) {
        std::free(pixels);
        pixels = static_cast<unsigned char*>(std::malloc(bytes));
        pixelBytes = bytes;
      }
      if (pixels == nullptr) continue;
      std::memset(pixels, 0, bytes);
      if (sdk.getCaptureImageBuffer(scanner, pixels) == 0) {
        onStatus("SuprBENCH", CAP_EVENT_FINGER_DOWN);
        onImage("SuprBENCH", width, height, pixels, resolution, resolution);
        int on = 1;
        while (sdk.isFingerOn(scanner, &on) == 0 && on != 0) {
        }
        onStatus("SuprBENCH", CAP_EVENT_FINGER_UP);
        ++images;
      }
      sdk.clearCaptureImageBuffer(scanner);
    }
    std::free(pixels);
    took = Clock::now() - start;
  });
  loop.join();
  sdk.uninit();
  return images / seconds(took);
}

// Images per second through the plug-in over `duration`: one initialize,
// one capture round, its stop and finalize. The stop's time goes to
// `stopMs`, the initialize and finalize around the round to `cycleMs`.
double pluginRate(const Sdk& sdk, KtCaptureBase* capture, Clock::duration duration, double* stopMs,
                  double* cycleMs) {
  sdk.reset();
  sdk.setAuto(0, 0);
  sdk.attach("BENCH-000001", 300, 400, 500);
  gPlugged = 0;
  const auto initStart = Clock::now();
  if (capture->initialize(onStatus) != CAP_OK) {
    std::fprintf(stderr, "kt-bench-windows: initialize failed\n");
    std::exit(1);
  }
  const auto initTook = Clock::now() - initStart;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (gPlugged.load() == 0 && Clock::now() < deadline) Sleep(1);
  gImages = 0;
  const auto start = Clock::now();
  capture->startCapture("Supr000001", onStatus, onImage, 0);
  // The host sleeps the round out in one wait, as the direct round's host
  // waits in its join: one that woke every millisecond would load the
  // plug-in's rounds alone.
  while (Clock::now() - start < duration) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(duration - (Clock::now() - start));
    Sleep(static_cast<DWORD>(left.count()) + 1);
  }
  const long images = gImages.load();
  const auto took = Clock::now() - start;
  const auto stopStart = Clock::now();
  capture->stopCapture("Supr000001");
  *stopMs = seconds(Clock::now() - stopStart) * 1000.0;
  const auto finalizeStart = Clock::now();
  capture->finalize();
  *cycleMs = seconds(initTook + (Clock::now() - finalizeStart)) * 1000.0;
  return images / seconds(took);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kt-bench-windows %s\n", KT_BENCH_VERSION);
    return 0;
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size())));
  const std::filesystem::path folder = std::filesystem::path(self).parent_path();
  const DWORD flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE sim = LoadLibraryExW((folder / L"UFScannerC.dll").wstring().c_str(), nullptr, flags);
  HMODULE plugin =
      LoadLibraryExW((folder / L"KtCaptureSuprema.dll").wstring().c_str(), nullptr, flags);
  if (sim == nullptr || plugin == nullptr) {
    std::fprintf(stderr,
                 "kt-bench-windows: KtCaptureSuprema.dll and UFScannerC.dll belong beside it\n");
    return 1;
  }
  Sdk sdk;
  sdk.reset = symbol<void (*)()>(sim, "ktsim_reset");
  sdk.attach = symbol<void* (*)(const char*, int, int, int)>(sim, "ktsim_attach");
  sdk.setAuto = symbol<void (*)(int, int)>(sim, "ktsim_set_auto");
  sdk.init = entry<kt::kVendorInit>(sim);
  sdk.uninit = entry<kt::kVendorUninit>(sim);
  sdk.getScannerHandle = entry<kt::kVendorGetScannerHandle>(sim);
  sdk.setParameter = entry<kt::kVendorSetParameter>(sim);
  sdk.captureSingleImage = entry<kt::kVendorCaptureSingleImage>(sim);
  sdk.getCaptureImageBufferInfo = entry<kt::kVendorGetCaptureImageBufferInfo>(sim);
  sdk.getCaptureImageBuffer = entry<kt::kVendorGetCaptureImageBuffer>(sim);
  sdk.isFingerOn = entry<kt::kVendorIsFingerOn>(sim);
  sdk.clearCaptureImageBuffer = entry<kt::kVendorClearCaptureImageBuffer>(sim);
  KtCaptureBase* capture = symbol<KtGetCapPluginsFn>(plugin, "getCapPlugins")()[0];

  // Rounds of the same length and the same work, the two kinds alternated
  // (direct first in even rounds, the plug-in first in odd ones), so that
  // the machine's load and Wine's warm-up move both alike; the verdict is
  // the median of the rounds' ratios.
  const auto duration = std::chrono::milliseconds(quick ? 200 : 2000);
  const int rounds = quick ? 4 : 12;
  std::vector<double> direct, through, ratios, stops, cycles;
  for (int round = 0; round < rounds; ++round) {
    double stopMs = 0, cycleMs = 0, viaPlugin = 0, loop = 0;
    if (round % 2 == 0) {
      loop = directRate(sdk, duration);
      viaPlugin = pluginRate(sdk, capture, duration, &stopMs, &cycleMs);
    } else {
      viaPlugin = pluginRate(sdk, capture, duration, &stopMs, &cycleMs);
      loop = directRate(sdk, duration);
    }
    direct.push_back(loop);
    through.push_back(viaPlugin);
    ratios.push_back(viaPlugin / loop);
    stops.push_back(stopMs);
    cycles.push_back(cycleMs);
  }
  const double worstStop = *std::max_element(stops.begin(), stops.end());
  std::error_code error;
  const auto dllBytes = std::filesystem::file_size(folder / L"KtCaptureSuprema.dll", error);

  std::printf("capture/300x400 direct        %10.0f images/s (median of %d rounds)\n",
              median(direct), rounds);
  std::printf("capture/300x400 plug-in       %10.0f images/s (median of %d rounds)\n",
              median(through), rounds);
  std::printf(
      "capture/300x400 ratio         %10.3f (median of the rounds' ratios, "
      "%.3f-%.3f; goal >= 0.9)\n",
      median(ratios), *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()));
  std::printf("stopCapture median            %10.3f ms (%zu stops; goal < 5)\n", median(stops),
              stops.size());
  std::printf("stopCapture worst             %10.3f ms\n", worstStop);
  std::printf("initialize+finalize median    %10.3f ms (goal <= 10)\n", median(cycles));
  std::printf("KtCaptureSuprema.dll          %10llu bytes (goal < 2 MiB)\n",
              static_cast<unsigned long long>(dllBytes));
  ktDeleteCapture(capture);
  return 0;
}
