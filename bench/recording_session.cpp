// recording_session.cpp - kt-bench-recording-session: the CPU a session
// spends per captured image through the shipped plug-in on the simulator,
// with and without the recording SDK in between, in one run.
//
// A session of its own process, because the plug-in opens the SDK by its
// soname and a process holds one library of that name at a time: each
// round loads either the simulator or the recorder (in front of the
// simulator) globally, runs a session (initialize, start, a number of
// images, stop, finalize), unloads the SDK again, and reads the process's
// CPU time (every thread's: the plug-in's, the simulator's, the recorder's
// writer) around all of it, so the recorder's writing is counted in full.
// Rounds alternate between the two. The simulator paces like hardware: a
// finger every 30 ms, lifted after 20 ms, each UFS_IsFingerOn taking 1 ms.
//
// Two hosts: one that keeps a copy of each image ("copy"), and one that
// also writes it as a PNG with libpng's defaults, as kt-capture does
// ("png").
//
// Usage: kt-bench-recording-session PLUGIN SIM RECORDER SCRATCH ROUNDS IMAGES
// Prints one line per host: "host=... plain_cpu_us=... recorded_cpu_us=...
// images=... rounds=... ratio=...", the medians of CPU µs per image.
#include <dlfcn.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ktcapture/KtCaptureBase.h"

namespace {

// What the callbacks saw; the main thread waits on it without polling, so
// that its own waiting costs next to nothing in either kind of round.
std::mutex gMutex;
std::condition_variable gChanged;  // guarded by gMutex
int gPlugs = 0;                    // guarded by gMutex
int gImages = 0;                   // guarded by gMutex
std::string gSensorId;             // guarded by gMutex

void onStatus(const char* sensorId, std::int32_t event) {
  if (event != CAP_EVENT_SENSOR_PLUG) return;
  std::lock_guard<std::mutex> lock(gMutex);
  gSensorId = sensorId;
  ++gPlugs;
  gChanged.notify_all();
}
void onFinger(const char*, std::int32_t) {}
bool gWritesPng = false;  // set before any session

void onPngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void onPngFlush(png_structp) {}

// An 8-bit gray PNG with libpng's default filters and compression, as
// kt-capture writes every image; into memory, to leave the disk out.
void encodePng(const unsigned char* pixels, int width, int height) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return;
  }
  png_set_write_fn(png, &out, onPngWrite, onPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels) + static_cast<std::size_t>(y) * width);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

// The host keeps a copy of every image, as hosts do, and with `png` writes
// it as kt-capture does.
void onImage(const char*, std::int32_t width, std::int32_t height, const unsigned char* pixels,
             std::int32_t, std::int32_t) {
  std::vector<unsigned char> copy(pixels, pixels + static_cast<std::size_t>(width) * height);
  if (gWritesPng) encodePng(copy.data(), width, height);
  std::lock_guard<std::mutex> lock(gMutex);
  if (!copy.empty()) ++gImages;
  gChanged.notify_all();
}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Done>
bool waitFor(Done done) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(20), done);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One round; CPU µs per image, or a negative value on failure.
double round(KtCaptureBase* cap, const char* library, int images) {
  const double cpu0 = cpuSeconds();
  void* sdk = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
  if (sdk == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gPlugs = gImages = 0;
  }
  bool ok = cap->initialize(&onStatus) == CAP_OK && waitFor([] { return gPlugs > 0; });
  std::string sensorId;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    sensorId = gSensorId;
  }
  ok = ok && cap->startCapture(sensorId.c_str(), &onFinger, &onImage, 0) == CAP_OK &&
       waitFor([&] { return gImages >= images; });
  cap->stopCapture(sensorId.c_str());
  int taken = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    taken = gImages;
  }
  cap->finalize();
  dlclose(sdk);  // the recorder writes out what is queued as it goes
  const double cpu1 = cpuSeconds();
  ok = ok && taken > 0;
  return ok ? (cpu1 - cpu0) * 1e6 / taken : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s PLUGIN SIM RECORDER SCRATCH ROUNDS IMAGES\n", argv[0]);
    return 2;
  }
  const std::string sim = argv[2], recorder = argv[3], scratch = argv[4];
  const int rounds = std::atoi(argv[5]), images = std::atoi(argv[6]);
  setenv("KTSIM_SCENARIO", "scanners=1;size=300x400;dpi=500;auto=20/10;fingeron_delay_us=1000", 1);
  setenv("KTREC_TARGET", sim.c_str(), 1);
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto getCapPlugins =
      plugin ? reinterpret_cast<KtCaptureBase** (*)()>(dlsym(plugin, "getCapPlugins")) : nullptr;
  KtCaptureBase** list = getCapPlugins ? getCapPlugins() : nullptr;
  if (list == nullptr || list[0] == nullptr) {
    std::fprintf(stderr, "kt-bench-recording-session: cannot load the plug-in %s\n", argv[1]);
    return 1;
  }
  for (const bool png : {false, true}) {
    gWritesPng = png;
    std::vector<double> plain, recorded;
    for (int r = 0; r < 2 * rounds; ++r) {
      // Each goes first in every other pair, so neither gains from its place.
      const bool withRecorder = (r % 2 == 0) == ((r / 2) % 2 == 0);
      const std::string folder = scratch + "/round-" + std::to_string(r);
      setenv("KTREC_DIR", folder.c_str(), 1);
      const double perImage = round(list[0], withRecorder ? recorder.c_str() : sim.c_str(), images);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      if (perImage < 0) {
        std::fprintf(stderr, "kt-bench-recording-session: a %s round failed\n",
                     withRecorder ? "recorded" : "plain");
        return 1;
      }
      (withRecorder ? recorded : plain).push_back(perImage);
    }
    const double p = median(plain), q = median(recorded);
    std::printf("host=%s plain_cpu_us=%.1f recorded_cpu_us=%.1f images=%d rounds=%d ratio=%.4f\n",
                png ? "png" : "copy", p, q, images, rounds, p > 0 ? q / p : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
