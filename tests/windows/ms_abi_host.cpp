// ms_abi_host.cpp - a Windows host built in the Microsoft C++ ABI (clang for
// x86_64-pc-windows-msvc, kernel32 only, no C runtime) that drives the
// plug-in DLL through include/ktcapture/KtCaptureBase.h as any MSVC-built
// host would, against the simulator as UFScannerC.dll. If the interface's
// table were laid out differently from what this compiler expects, the
// first call would land in the wrong operation.
//
//   ms_abi_host.exe session      every slot, plug, images, stop, unplug,
//                                finalize, initialize again, delete
//   ms_abi_host.exe no-library   initialize answers CAP_ERR_LOAD_LIBRARY
//                                (no usable UFScannerC.dll to be found)
//
// The plug-in, the simulator and this program sit in one folder. Prints one
// line per failed check and exits with the number of failures (0: passed).
#include "ktcapture/KtCaptureBase.h"
#include "tests/windows/MsHostRuntime.h"

namespace {

int gFailures = 0;

void check(bool ok, const char* what, int64_t got = 0) {
  if (ok) return;
  ++gFailures;
  host::write("FAILED: ");
  host::write(what);
  host::write(" (got ");
  host::writeNumber(got);
  host::write(")\n");
}

// The simulator's control API, looked up by name (ktsim.h, C linkage).
struct Sim {
  void (*reset)();
  void* (*attach)(const char*, int, int, int);
  int (*detach)(void*);
  int (*setFinger)(void*, int);
  int (*feedImage)(void*, const unsigned char*, int, int);
  void (*render)(const char*, int, int, int, unsigned char*);
  int (*initBalance)();
};

template <typename T>
bool bind(HostHandle module, const char* name, T& out) {
  out = reinterpret_cast<T>(GetProcAddress(module, name));
  check(out != nullptr, name);
  return out != nullptr;
}

// What the callbacks saw. The plug-in's threads write, the main thread
// polls; every field is written before `events` is raised (release).
constexpr int kMaxEvents = 64;
constexpr int kSide = 40;
struct Seen {
  int events;  // atomic through __atomic builtins
  int32_t eventCodes[kMaxEvents];
  char eventSensors[kMaxEvents][16];
  unsigned long eventThreads[kMaxEvents];
  int images;  // atomic through __atomic builtins
  int32_t width, height, xResolution, yResolution;
  char imageSensor[16];
  unsigned char pixels[kSide * kSide];
};
Seen gSeen;

void onStatus(const char* sensorId, int32_t event) {
  const int slot = __atomic_load_n(&gSeen.events, __ATOMIC_ACQUIRE);
  if (slot >= kMaxEvents) return;
  gSeen.eventCodes[slot] = event;
  host::copy(gSeen.eventSensors[slot], sizeof gSeen.eventSensors[slot], sensorId);
  gSeen.eventThreads[slot] = GetCurrentThreadId();
  __atomic_store_n(&gSeen.events, slot + 1, __ATOMIC_RELEASE);
}

void onImage(const char* sensorId, int32_t width, int32_t height, const unsigned char* pixels,
             int32_t xResolution, int32_t yResolution) {
  gSeen.width = width;
  gSeen.height = height;
  gSeen.xResolution = xResolution;
  gSeen.yResolution = yResolution;
  host::copy(gSeen.imageSensor, sizeof gSeen.imageSensor, sensorId);
  if (width > 0 && height > 0 && width * height <= kSide * kSide) {
    memcpy(gSeen.pixels, pixels, static_cast<size_t>(width * height));
  }
  __atomic_add_fetch(&gSeen.images, 1, __ATOMIC_RELEASE);
}

int eventsSeen() { return __atomic_load_n(&gSeen.events, __ATOMIC_ACQUIRE); }
int imagesSeen() { return __atomic_load_n(&gSeen.images, __ATOMIC_ACQUIRE); }

// Waits for the event `code` of `sensorId` at or after position `from`;
// returns its position, or -1 after the deadline.
int waitForEvent(int from, int32_t code, const char* sensorId) {
  int found = -1;
  host::waitUntil([&] {
    for (int i = from; i < eventsSeen(); ++i) {
      if (gSeen.eventCodes[i] == code && host::equal(gSeen.eventSensors[i], sensorId)) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool samePixels(const unsigned char* expected, int count) {
  for (int i = 0; i < count; ++i) {
    if (gSeen.pixels[i] != expected[i]) return false;
  }
  return true;
}

// Every per-sensor slot for a sensor ID; each answer must be `expected`
// (startCapture and stopCapture are left to the caller).
void everyRoutedSlot(KtCaptureBase* cap, const char* id, int32_t expected, const char* what) {
  const char* untouched = "untouched";
  const char* scannerId = untouched;
  if (expected == CAP_ERR_NO_SUCH_SENSOR) {
    check(cap->getScannerId(id, &scannerId) == expected && scannerId == untouched, what);
  }
  check(cap->unsupportedOp07(id) == expected, what, 7);
  check(cap->unsupportedOp08(id, 0xFF) == expected, what, 8);
  check(cap->unsupportedOp09(id, -1) == expected, what, 9);
  check(cap->unsupportedOp10(id, 1) == expected, what, 10);
  check(cap->unsupportedOp11(id, INTPTR_MAX) == expected, what, 11);
  check(cap->unsupportedOp12(id, 2) == expected, what, 12);
  check(cap->unsupportedOp13(id, 3) == expected, what, 13);
  check(cap->unsupportedOp14(id, -5) == expected, what, 14);
  check(cap->unsupportedOp15(id, 4) == expected, what, 15);
  check(cap->unsupportedOp16(id, 0x7FFFFFFF) == expected, what, 16);
  check(cap->unsupportedOp17(id, 5) == expected, what, 17);
  check(cap->unsupportedOp18(id, 6) == expected, what, 18);
  check(cap->unsupportedOp19(id, 7) == expected, what, 19);
  check(cap->unsupportedOp20(id, 8, 9) == expected, what, 20);
  check(cap->unsupportedOp21(id, 10, -11) == expected, what, 21);
}

// One finger on and off: the image must be `expected`, pixel for pixel.
void captureOnce(const Sim& sim, void* scanner, const char* id, const unsigned char* expected,
                 int width, int height) {
  const int imagesBefore = imagesSeen();
  const int from = eventsSeen();
  sim.setFinger(scanner, 1);
  check(host::waitUntil([&] { return imagesSeen() > imagesBefore; }), "an image arrives");
  const int down = waitForEvent(from, CAP_EVENT_FINGER_DOWN, id);
  check(down >= 0, "FINGER_DOWN before the image");
  check(gSeen.width == width && gSeen.height == height, "image size", gSeen.width);
  check(gSeen.xResolution == 500 && gSeen.yResolution == 500, "resolution", gSeen.xResolution);
  check(host::equal(gSeen.imageSensor, id), "image's sensor ID");
  check(samePixels(expected, width * height), "exact pixels");
  sim.setFinger(scanner, 0);
  check(waitForEvent(down + 1, CAP_EVENT_FINGER_UP, id) > down, "FINGER_UP after the finger left");
}

int session() {
  HostHandle simLibrary = LoadLibraryExW(L"UFScannerC.dll", nullptr, kLoadSafely);
  HostHandle pluginLibrary = LoadLibraryExW(L"KtCaptureSuprema.dll", nullptr, kLoadSafely);
  check(simLibrary != nullptr && pluginLibrary != nullptr, "both DLLs load");
  if (simLibrary == nullptr || pluginLibrary == nullptr) return gFailures;
  Sim sim;
  bool bound = bind(simLibrary, "ktsim_reset", sim.reset) &&
               bind(simLibrary, "ktsim_attach", sim.attach) &&
               bind(simLibrary, "ktsim_detach", sim.detach) &&
               bind(simLibrary, "ktsim_set_finger", sim.setFinger) &&
               bind(simLibrary, "ktsim_feed_image", sim.feedImage) &&
               bind(simLibrary, "ktsim_render", sim.render) &&
               bind(simLibrary, "ktsim_init_balance", sim.initBalance);
  KtGetCapPluginsFn getCapPlugins;
  KtGetCapPluginsExFn getCapPluginsEx;
  bound = bound && bind(pluginLibrary, "getCapPlugins", getCapPlugins) &&
          bind(pluginLibrary, "getCapPluginsEx", getCapPluginsEx);
  if (!bound) return gFailures;

  // Both entry points: one list, one object; a foreign device empties it.
  KtCaptureBase** list = getCapPlugins();
  KtCaptureBase* cap = list[0];
  check(cap != nullptr && list[1] == nullptr, "getCapPlugins lists one plug-in");
  if (cap == nullptr) return gFailures;
  check(getCapPluginsEx(-1, -1) == list && list[0] == cap, "getCapPluginsEx(-1, -1)");
  check(getCapPluginsEx(0x16D1, 0x0400) == list && list[0] == cap, "getCapPluginsEx(Suprema)");
  check(getCapPluginsEx(0x16D1, 0x0401) == list && list[0] == nullptr, "foreign device");
  check(getCapPlugins()[0] == cap, "the same object again");

  // Slot 5 read straight from the table: the layout itself, not only what
  // this compiler makes of the header.
  typedef const char* (*PrefixSlot)(KtCaptureBase*);
  PrefixSlot slot5 = (*reinterpret_cast<PrefixSlot**>(cap))[5];
  check(host::equal(slot5(cap), "Supr"), "table slot 5 is getPluginPrefix");
  check(host::equal(cap->getPluginPrefix(), "Supr"), "getPluginPrefix");

  // Not initialized: no sensor answers.
  check(cap->finalize() == CAP_ERR_NOT_INITIALIZED, "finalize before initialize");
  check(cap->startCapture("Supr456789", onStatus, onImage, 0) == CAP_ERR_NO_SUCH_SENSOR,
        "startCapture before initialize");
  check(cap->stopCapture("Supr456789") == CAP_ERR_NO_SUCH_SENSOR, "stopCapture before initialize");
  everyRoutedSlot(cap, "Supr456789", CAP_ERR_NO_SUCH_SENSOR, "routed slot before initialize");

  // Plug: the monitor's first pass reports the scanner, on its own thread.
  sim.reset();
  void* scanner = sim.attach("ABC123456789", kSide, kSide - 8, 500);
  const char* const id = "Supr456789";
  int32_t code = cap->initialize(onStatus);
  check(code == CAP_OK, "initialize", code);
  check(cap->initialize(onStatus) == CAP_ERR_ALREADY_INITIALIZED, "initialize twice");
  const int plug = waitForEvent(0, CAP_EVENT_SENSOR_PLUG, id);
  check(plug >= 0, "CAP_EVENT_SENSOR_PLUG");
  if (plug < 0) return gFailures;
  check(gSeen.eventThreads[plug] != GetCurrentThreadId(), "plug event on the monitor thread");

  const char* scannerId = nullptr;
  check(cap->getScannerId(id, &scannerId) == CAP_OK && host::equal(scannerId, "ABC123456789"),
        "getScannerId");
  check(cap->getScannerId("supr456789", &scannerId) == CAP_ERR_NO_SUCH_SENSOR, "case matters");
  everyRoutedSlot(cap, id, CAP_ERR_NOT_SUPPORTED, "unsupported slot");

  // Images with exact pixels: the synthetic first placement, then a fed one.
  code = cap->startCapture(id, onStatus, onImage, 0);
  check(code == CAP_OK, "startCapture", code);
  check(cap->startCapture(id, onStatus, onImage, 0) == CAP_ERR_ALREADY_CAPTURING,
        "startCapture twice");
  static unsigned char expected[kSide * kSide];
  sim.render("ABC123456789", 0, kSide, kSide - 8, expected);
  captureOnce(sim, scanner, id, expected, kSide, kSide - 8);
  for (int i = 0; i < 17 * 13; ++i) expected[i] = static_cast<unsigned char>(i * 7 + 3);
  sim.feedImage(scanner, expected, 17, 13);
  captureOnce(sim, scanner, id, expected, 17, 13);

  // Stop, with the capture thread waiting for a finger.
  code = cap->stopCapture(id);
  check(code == CAP_OK, "stopCapture", code);
  check(cap->stopCapture(id) == CAP_ERR_NOT_CAPTURING, "stopCapture twice");

  // Unplug, seen by the monitor's next pass (5 s later).
  const int beforeUnplug = eventsSeen();
  sim.detach(scanner);
  check(waitForEvent(beforeUnplug, CAP_EVENT_SENSOR_UNPLUG, id) >= 0, "CAP_EVENT_SENSOR_UNPLUG");
  everyRoutedSlot(cap, id, CAP_ERR_NO_SUCH_SENSOR, "routed slot after unplug");

  // Finalize, then initialize again with a new scanner.
  code = cap->finalize();
  check(code == CAP_OK, "finalize", code);
  check(cap->finalize() == CAP_ERR_NOT_INITIALIZED, "finalize twice");
  check(sim.initBalance() == 0, "UFS_Init and UFS_Uninit balance", sim.initBalance());
  void* second = sim.attach("XYZ", 16, 16, 500);
  const int beforeSecond = eventsSeen();
  check(cap->initialize(onStatus) == CAP_OK, "initialize again");
  check(waitForEvent(beforeSecond, CAP_EVENT_SENSOR_PLUG, "SuprXYZ") >= 0, "plug after re-init");
  check(cap->startCapture("SuprXYZ", nullptr, nullptr, 0) == CAP_OK, "capture, no callbacks");
  sim.setFinger(second, 1);

  // delete through the interface, while initialized and capturing: slot 0,
  // the scalar deleting destructor, finalizes and frees in the plug-in.
  delete cap;
  check(sim.initBalance() == 0, "delete finalized the service", sim.initBalance());
  KtCaptureBase* fresh = getCapPlugins()[0];
  check(fresh != nullptr && host::equal(fresh->getPluginPrefix(), "Supr"),
        "a new object after delete");
  ktDeleteCapture(fresh);
  FreeLibrary(pluginLibrary);
  FreeLibrary(simLibrary);
  return gFailures;
}

// No UFScannerC.dll the plug-in may load (none in the program's folder, one
// perhaps in the current folder, which must not be searched).
int noLibrary() {
  HostHandle pluginLibrary = LoadLibraryExW(L"KtCaptureSuprema.dll", nullptr, kLoadSafely);
  check(pluginLibrary != nullptr, "the plug-in loads");
  if (pluginLibrary == nullptr) return gFailures;
  KtGetCapPluginsFn getCapPlugins;
  if (!bind(pluginLibrary, "getCapPlugins", getCapPlugins)) return gFailures;
  KtCaptureBase* cap = getCapPlugins()[0];
  check(cap != nullptr, "getCapPlugins");
  if (cap == nullptr) return gFailures;
  const int32_t code = cap->initialize(onStatus);
  check(code == CAP_ERR_LOAD_LIBRARY, "initialize without a vendor SDK", code);
  check(cap->finalize() == CAP_ERR_NOT_INITIALIZED, "not initialized after the failure");
  delete cap;
  FreeLibrary(pluginLibrary);
  return gFailures;
}

}  // namespace

extern "C" void hostMain() {
  int failures = 0;
  if (commandLineHas(L" no-library")) {
    failures = noLibrary();
  } else if (commandLineHas(L" session")) {
    failures = session();
  } else {
    host::write("usage: ms_abi_host.exe session|no-library\n");
    ExitProcess(2);
  }
  host::write(failures == 0 ? "passed\n" : "failed\n");
  ExitProcess(static_cast<unsigned int>(failures));
}
