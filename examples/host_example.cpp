// host_example.cpp - a complete, minimal host of the Suprema capture plug-in.
//
//   host_example PLUGIN.so [IMAGES]
//
// Loads the plug-in, initializes it, starts capture on the first sensor that
// arrives, prints every image it gets and stops after IMAGES images (default
// 1). The plug-in opens the scanner SDK "UFScannerC.dll" by that name, so the
// loader must find it (LD_LIBRARY_PATH, for instance). Every wait is bounded.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "ktcapture/KtCaptureBase.h"

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
std::string gSensorId;  // the first sensor that arrived
int gImages = 0;

// On the plug-in's monitor thread. The sensor ID is valid during the call
// only: copy it.
void onSensorEvent(const char* sensorId, std::int32_t event) {
  std::printf("sensor %s: %s\n", sensorId,
              event == CAP_EVENT_SENSOR_PLUG ? "plugged" : "unplugged");
  std::lock_guard<std::mutex> lock(gMutex);
  if (event == CAP_EVENT_SENSOR_PLUG && gSensorId.empty()) gSensorId = sensorId;
  gChanged.notify_all();
}

// On the sensor's capture thread.
void onFingerEvent(const char* sensorId, std::int32_t event) {
  std::printf("sensor %s: finger %s\n", sensorId, event == CAP_EVENT_FINGER_DOWN ? "down" : "up");
}

// On the sensor's capture thread. The pixels are valid during the call only:
// a host that keeps the image copies them here.
void onImage(const char* sensorId, std::int32_t width, std::int32_t height,
             const unsigned char* pixels, std::int32_t xResolution, std::int32_t yResolution) {
  unsigned long long sum = 0;
  for (long i = 0; i < static_cast<long>(width) * height; ++i) sum += pixels[i];
  std::printf("sensor %s: image %dx%d at %dx%d dpi, mean gray %llu\n", sensorId, width, height,
              xResolution, yResolution, sum / (static_cast<unsigned long long>(width) * height));
  std::lock_guard<std::mutex> lock(gMutex);
  ++gImages;
  gChanged.notify_all();
}

template <typename Done>
bool waitFor(Done done) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::seconds(10), done);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_example PLUGIN.so [IMAGES]\n");
    return 2;
  }
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 1;

  // 1. Load the plug-in and take its interface from the NULL-terminated list.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto getCapPlugins = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
  KtCaptureBase** plugins = getCapPlugins != nullptr ? getCapPlugins() : nullptr;
  if (plugins == nullptr || plugins[0] == nullptr) {
    std::fprintf(stderr, "%s offers no capture plug-in\n", argv[1]);
    return 1;
  }
  KtCaptureBase* capture = plugins[0];

  // 2. Initialize: the plug-in loads the scanner SDK and starts looking for
  //    sensors, which arrive as CAP_EVENT_SENSOR_PLUG.
  std::int32_t code = capture->initialize(onSensorEvent);
  if (code != CAP_OK) {
    std::fprintf(stderr, "initialize failed: %d\n", code);
    delete capture;
    return 1;
  }
  int status = 1;
  if (!waitFor([] { return !gSensorId.empty(); })) {
    std::fprintf(stderr, "no sensor arrived\n");
  } else {
    // 3. Capture on that sensor until enough images came, then stop.
    std::string sensorId;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      sensorId = gSensorId;
    }
    const char* scannerId = nullptr;
    if (capture->getScannerId(sensorId.c_str(), &scannerId) == CAP_OK) {
      std::printf("sensor %s is scanner %s\n", sensorId.c_str(), scannerId);
    }
    code = capture->startCapture(sensorId.c_str(), onFingerEvent, onImage, 0);
    if (code != CAP_OK) {
      std::fprintf(stderr, "startCapture failed: %d\n", code);
    } else {
      if (waitFor([wanted] { return gImages >= wanted; })) {
        status = 0;
      } else {
        std::fprintf(stderr, "timed out waiting for images\n");
      }
      capture->stopCapture(sensorId.c_str());  // returns once the capture thread has ended
    }
  }

  // 4. Finalize (no callback runs after it returns), destroy, unload.
  capture->finalize();
  delete capture;
  dlclose(library);
  return status;
}
