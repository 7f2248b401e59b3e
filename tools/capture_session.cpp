#include "capture_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KtCaptureBase.h"
#include "contact_sheet.h"
#include "paths.h"
#include "png_writer.h"

namespace ktcap {

namespace {

// What the simulated SDK sets up when neither --scenario nor KTSIM_SCENARIO
// says otherwise: two scanners, a finger on each for 0.4 s every 0.6 s.
constexpr const char* kDefaultScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=400/200;"
    "fingeron_delay_us=1000";
constexpr const char* kScenarioVariable = "KTSIM_SCENARIO";
constexpr const char* kVendorLibraryName = "UFScannerC.dll";
constexpr const char* kSheetName = "contact-sheet.png";
// --list waits this long for the plug-in's first look at the scanners.
constexpr double kListSeconds = 1.0;
// How often the progress line is redrawn while nothing happens.
constexpr double kProgressSeconds = 0.2;

// ---------------------------------------------------------------------------
// Signals. The handler only records the signal and wakes the main loop; all
// plug-in calls happen on the main thread after it has woken.

std::atomic<int> gSignal{0};
std::atomic<int> gWakeFd{-1};  // write end of the event queue's pipe
sigset_t gWaitMask;            // the main thread's mask while it waits

void onSignal(int signo) {
  const int savedErrno = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, signo);
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    const ssize_t written = write(fd, &byte, 1);
    static_cast<void>(written);
  }
  errno = savedErrno;
}

// A SIGINT or SIGTERM that came while the main thread was busy and has not
// been delivered yet; 0 if none. Takes it.
int takePendingSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signo : {SIGINT, SIGTERM}) {
    if (sigismember(&pending, signo) == 1) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signo);
      const timespec zero{0, 0};
      if (sigtimedwait(&one, nullptr, &zero) == signo) return signo;
    }
  }
  return 0;
}

// Whether SIGINT or SIGTERM has come. ppoll delivers a signal only when it
// ends the wait: one that comes while events keep the wait from blocking
// stays pending, so look for it too.
bool signalArrived() {
  if (gSignal.load() != 0) return true;
  const int signo = takePendingSignal();
  if (signo == 0) return false;
  int none = 0;
  gSignal.compare_exchange_strong(none, signo);
  return true;
}

const char* signalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

// ---------------------------------------------------------------------------
// Events, handed from the plug-in's threads to the main thread.

enum class EventKind { Plug, Unplug, FingerDown, FingerUp, Image };

struct Event {
  EventKind kind = EventKind::Plug;
  double time = 0.0;  // seconds since the tool started
  std::string sensorId;
  std::string scannerId;  // Plug
  GrayImage image;        // Image
  int xDpi = 0;
  int yDpi = 0;
};

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Images that may wait for the main thread at once. A scanner gives a few
// images a second; a simulated one in zero-delay mode gives thousands, and
// the writer must not be buried under them.
constexpr int kMaxWaitingImages = 64;
// Likewise for the events around them; plug and unplug are always kept.
constexpr std::size_t kMaxWaitingEvents = 1024;

class EventQueue {
 public:
  EventQueue(Clock::time_point start, int imagesPerSensor)
      : start_(start), imagesPerSensor_(imagesPerSensor) {}
  ~EventQueue() {
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  bool open() { return pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) == 0; }
  int readFd() const { return pipe_[0]; }
  int writeFd() const { return pipe_[1]; }

  // Any thread. Stamps the event, so that times rise in queue order. A
  // finger event is dropped (and counted) while too many events wait.
  void push(Event&& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool finger = event.kind == EventKind::FingerDown || event.kind == EventKind::FingerUp;
      if (finger && events_.size() >= kMaxWaitingEvents) {
        ++droppedEvents_;
        return;
      }
      event.time = secondsBetween(start_, Clock::now());
      events_.push_back(std::move(event));
    }
    // A full pipe already holds a wake-up.
    const char byte = 0;
    const ssize_t written = write(pipe_[1], &byte, 1);
    static_cast<void>(written);
  }

  // Any thread, before an image is copied: whether it is wanted. Not once
  // the sensor has all its images queued; not while too many wait (then it
  // counts as dropped). A yes reserves the image's place.
  bool admitImage(const std::string& sensorId) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& admitted = admitted_[sensorId];
    if (admitted >= imagesPerSensor_) return false;
    if (waitingImages_ >= kMaxWaitingImages) {
      ++dropped_;
      return false;
    }
    ++admitted;
    ++waitingImages_;
    return true;
  }

  // Any thread: an admitted image that could not be queued after all.
  void withdrawImage(const std::string& sensorId) {
    std::lock_guard<std::mutex> lock(mutex_);
    --admitted_[sensorId];
    --waitingImages_;
  }

  std::vector<Event> takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> taken(std::make_move_iterator(events_.begin()),
                             std::make_move_iterator(events_.end()));
    events_.clear();
    for (const Event& event : taken) waitingImages_ -= event.kind == EventKind::Image;
    return taken;
  }

  long droppedImages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }
  long droppedEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedEvents_;
  }

  void drainWakeups() {
    char buffer[64];
    while (read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  const Clock::time_point start_;
  const int imagesPerSensor_;
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<Event> events_;
  std::map<std::string, int> admitted_;  // images queued so far, by sensor ID
  int waitingImages_ = 0;
  long dropped_ = 0;
  long droppedEvents_ = 0;
};

// What the callbacks reach: the plug-in's callbacks carry no user pointer.
// Set before initialize and cleared after finalize, when no callback runs.
struct CallbackContext {
  KtCaptureBase* plugin = nullptr;
  EventQueue* queue = nullptr;
};
std::atomic<CallbackContext*> gContext{nullptr};

}  // namespace

// The callbacks only copy what they get and queue it: the strings and the
// pixels are valid only during the call.
extern "C" {

// Monitor thread: plug and unplug.
static void ktcapOnSensorStatus(const char* sensorId, std::int32_t event) {
  CallbackContext* context = gContext.load();
  if (context == nullptr || sensorId == nullptr) return;
  if (event != CAP_EVENT_SENSOR_PLUG && event != CAP_EVENT_SENSOR_UNPLUG) return;
  try {
    Event e;
    e.sensorId = sensorId;
    if (event == CAP_EVENT_SENSOR_PLUG) {
      e.kind = EventKind::Plug;
      // Asked here, on the monitor thread: only this thread removes sensors,
      // so the scanner ID cannot go away while it is copied.
      const char* scannerId = nullptr;
      if (context->plugin->getScannerId(sensorId, &scannerId) == CAP_OK && scannerId != nullptr) {
        e.scannerId = scannerId;
      }
    } else {
      e.kind = EventKind::Unplug;
    }
    context->queue->push(std::move(e));
  } catch (...) {
  }
}

// Capture threads: finger down and up.
static void ktcapOnFingerStatus(const char* sensorId, std::int32_t event) {
  CallbackContext* context = gContext.load();
  if (context == nullptr || sensorId == nullptr) return;
  if (event != CAP_EVENT_FINGER_DOWN && event != CAP_EVENT_FINGER_UP) return;
  try {
    Event e;
    e.kind = event == CAP_EVENT_FINGER_DOWN ? EventKind::FingerDown : EventKind::FingerUp;
    e.sensorId = sensorId;
    context->queue->push(std::move(e));
  } catch (...) {
  }
}

// Capture threads: one image.
static void ktcapOnImage(const char* sensorId, std::int32_t width, std::int32_t height,
                         const unsigned char* pixels, std::int32_t xResolution,
                         std::int32_t yResolution) {
  CallbackContext* context = gContext.load();
  if (context == nullptr || sensorId == nullptr || pixels == nullptr) return;
  if (width <= 0 || height <= 0) return;
  std::string id;
  try {
    id = sensorId;
  } catch (...) {
    return;
  }
  if (!context->queue->admitImage(id)) return;
  try {
    Event e;
    e.kind = EventKind::Image;
    e.sensorId = id;
    e.image.width = width;
    e.image.height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    e.image.pixels.assign(pixels, pixels + bytes);
    e.xDpi = xResolution;
    e.yDpi = yResolution;
    context->queue->push(std::move(e));
  } catch (...) {
    context->queue->withdrawImage(id);
  }
}

}  // extern "C"

namespace {

// ---------------------------------------------------------------------------
// Output: event lines and messages, with a progress line kept at the bottom
// of a terminal.

class Console {
 public:
  Console(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal && !quiet) {}

  bool quiet() const { return quiet_; }
  bool terminal() const { return terminal_; }

  // One line on stdout, unless quiet.
  __attribute__((format(printf, 2, 3))) void say(const char* format, ...) {
    if (quiet_) return;
    hideProgress();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    showProgress();
  }

  // One line on stdout, also when quiet (the output of --list).
  __attribute__((format(printf, 2, 3))) void result(const char* format, ...) {
    hideProgress();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    showProgress();
  }

  // One line on stderr, always.
  __attribute__((format(printf, 2, 3))) void error(const char* format, ...) {
    hideProgress();
    std::fflush(stdout);
    std::fputs("kt-capture: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    showProgress();
  }

  void setProgress(const std::string& text) {
    if (!terminal_) return;
    progress_ = text;
    hideProgress();
    showProgress();
  }

  void endProgress() {
    hideProgress();
    progress_.clear();
  }

 private:
  void hideProgress() {
    if (!shown_) return;
    std::fputs("\r\033[K", stdout);
    shown_ = false;
  }
  void showProgress() {
    if (!terminal_ || progress_.empty()) return;
    std::fputs(progress_.c_str(), stdout);
    std::fflush(stdout);
    shown_ = true;
  }

  const bool quiet_;
  const bool terminal_;
  std::string progress_;
  bool shown_ = false;
};

// ---------------------------------------------------------------------------
// One run.

struct SensorState {
  std::string scannerId;
  int images = 0;  // written
  bool capturing = false;
  std::vector<std::pair<int, int>> sizes;  // distinct, in the order seen
  std::vector<std::pair<int, int>> dpis;
  std::vector<SheetTile> tiles;
};

template <typename T>
void addDistinct(std::vector<T>* list, const T& value) {
  if (std::find(list->begin(), list->end(), value) == list->end()) list->push_back(value);
}

// Sensor IDs are the plug-in's, made from what the scanner reports: keep
// file names to a safe set of characters.
std::string fileSafe(const std::string& text) {
  std::string safe;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    safe += ok ? c : '_';
  }
  if (safe.empty() || safe[0] == '.') safe.insert(0, "_");
  return safe;
}

std::string canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string listOf(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += i + 1 == paths.size() ? " and " : ", ";
    text += paths[i];
  }
  return text.empty() ? std::string("(the tool's folder is unknown)") : text;
}

// "300x400" or "300x400, 320x480".
std::string sizesText(const std::vector<std::pair<int, int>>& sizes) {
  std::string text;
  for (const auto& size : sizes) {
    if (!text.empty()) text += ", ";
    text += std::to_string(size.first) + "x" + std::to_string(size.second);
  }
  return text;
}

// "500 dpi", or "500x600 dpi" when the two directions differ.
std::string resolutionText(int xDpi, int yDpi) {
  if (xDpi == yDpi) return std::to_string(xDpi) + " dpi";
  return std::to_string(xDpi) + "x" + std::to_string(yDpi) + " dpi";
}

std::string resolutionsText(const std::vector<std::pair<int, int>>& dpis) {
  std::string text;
  for (const auto& dpi : dpis) {
    if (!text.empty()) text += ", ";
    text += resolutionText(dpi.first, dpi.second);
  }
  return text;
}

class Session {
 public:
  explicit Session(const Options& options)
      : options_(options),
        console_(options.quiet, isatty(STDOUT_FILENO) == 1),
        start_(Clock::now()),
        queue_(start_, options.count) {}
  ~Session() {
    closeDown();
    gWakeFd.store(-1);  // the queue's pipe closes with it
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int run();

 private:
  enum class End { Done, TimeLimit, Signal, Failure };

  double now() const { return secondsBetween(start_, Clock::now()); }
  bool resolvePaths();
  void applyScenario();
  bool loadVendor();
  bool loadPlugin();
  void printHeader();
  int listSensors();
  int captureImages();
  void handle(Event& event);
  void onPlug(const Event& event);
  void onImage(Event& event);
  bool allDone() const;
  void waitForEvents(double seconds);
  std::string progressText(double secondsLeft) const;
  void stopCaptures();
  void closeDown();
  bool writeContactSheet();
  void printSummary(bool sheetWritten);

  const Options& options_;
  Console console_;
  const Clock::time_point start_;
  EventQueue queue_;
  CallbackContext context_;

  std::string pluginPath_;
  std::string vendorPath_;  // empty: not loaded by the tool
  bool scenarioSet_ = false;
  bool simulator_ = false;
  void* vendorLibrary_ = nullptr;
  void* pluginLibrary_ = nullptr;
  KtCaptureBase* plugin_ = nullptr;
  bool initialized_ = false;

  std::map<std::string, SensorState> sensors_;  // by sensor ID
  int totalImages_ = 0;
  double firstPlug_ = -1.0;
  double lastImage_ = -1.0;
  bool failed_ = false;
};

bool Session::resolvePaths() {
  const std::string toolDir = executableDir();
  if (!options_.pluginPath.empty()) {
    pluginPath_ = options_.pluginPath;
  } else {
    const std::vector<std::string> candidates = pluginCandidates(toolDir);
    pluginPath_ = firstExisting(candidates);
    if (pluginPath_.empty()) {
      console_.error("no plug-in beside the tool (looked for %s); name one with --plugin PATH",
                     listOf(candidates).c_str());
      return false;
    }
    pluginPath_ = canonical(pluginPath_);
  }
  if (options_.vendorPath == "none") return true;
  if (!options_.vendorPath.empty()) {
    vendorPath_ = options_.vendorPath;
    return true;
  }
  const std::vector<std::string> candidates = simulatorCandidates(toolDir);
  vendorPath_ = firstExisting(candidates);
  if (vendorPath_.empty()) {
    console_.error(
        "no simulated SDK beside the tool (looked for %s); name the scanner SDK with "
        "--vendor PATH, or use --vendor none",
        listOf(candidates).c_str());
    return false;
  }
  vendorPath_ = canonical(vendorPath_);
  return true;
}

// The simulated SDK reads its scenario when it is loaded: set it first (an
// empty KTSIM_SCENARIO counts as unset). A real SDK ignores the variable; it
// is taken back once that is known.
void Session::applyScenario() {
  if (options_.scenarioGiven) {
    setenv(kScenarioVariable, options_.scenario.c_str(), 1);
    scenarioSet_ = true;
  } else if (!vendorPath_.empty()) {
    const char* current = getenv(kScenarioVariable);
    if (current != nullptr && *current != '\0') return;
    setenv(kScenarioVariable, kDefaultScenario, 1);
    scenarioSet_ = true;
  }
}

bool Session::loadVendor() {
  // Global, so that the plug-in's own open of "UFScannerC.dll" finds this
  // library by its soname instead of searching for one.
  vendorLibrary_ = dlopen(vendorPath_.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (vendorLibrary_ == nullptr) {
    console_.error("cannot load the vendor library: %s", dlerror());
    return false;
  }
  // The plug-in gets this library only if its open by name finds it among
  // those loaded, which goes by soname.
  void* byName = dlopen(kVendorLibraryName, RTLD_LAZY | RTLD_NOLOAD);
  if (byName != vendorLibrary_) {
    console_.error(
        "warning: %s does not have the soname %s; the plug-in looks for %s by the loader's "
        "rules instead",
        vendorPath_.c_str(), kVendorLibraryName, kVendorLibraryName);
  }
  if (byName != nullptr) dlclose(byName);
  simulator_ = dlsym(vendorLibrary_, "ktsim_load_scenario") != nullptr;
  if (!simulator_ && scenarioSet_) {
    if (options_.scenarioGiven) {
      console_.error("warning: --scenario is for the simulated SDK; %s is not it",
                     vendorPath_.c_str());
    }
    unsetenv(kScenarioVariable);
  }
  return true;
}

bool Session::loadPlugin() {
  pluginLibrary_ = dlopen(pluginPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pluginLibrary_ == nullptr) {
    console_.error("cannot load the plug-in: %s", dlerror());
    return false;
  }
  void* symbol = dlsym(pluginLibrary_, "getCapPlugins");
  if (symbol == nullptr) {
    console_.error("%s is not a capture plug-in: it has no getCapPlugins", pluginPath_.c_str());
    return false;
  }
  KtGetCapPluginsFn getCapPlugins;
  static_assert(sizeof getCapPlugins == sizeof symbol, "function and object pointers differ");
  std::memcpy(&getCapPlugins, &symbol, sizeof symbol);
  KtCaptureBase** list = getCapPlugins();
  if (list == nullptr || list[0] == nullptr) {
    console_.error("the plug-in %s offers no capture interface", pluginPath_.c_str());
    return false;
  }
  plugin_ = list[0];
  return true;
}

void Session::printHeader() {
  console_.say("kt-capture %s: %d image%s per sensor into %s, time limit %g s", KT_CAPTURE_VERSION,
               options_.count, options_.count == 1 ? "" : "s", options_.outDir.c_str(),
               options_.timeLimit);
  console_.say("  plug-in   %s", pluginPath_.c_str());
  if (vendorPath_.empty()) {
    console_.say("  vendor    %s, found by the loader (--vendor none)", kVendorLibraryName);
  } else {
    console_.say("  vendor    %s%s", vendorPath_.c_str(), simulator_ ? " (simulated SDK)" : "");
  }
  const char* scenario = getenv(kScenarioVariable);
  if (scenario != nullptr && (simulator_ || vendorPath_.empty())) {
    console_.say("  scenario  %s", scenario);
  }
}

int Session::run() {
  if (!resolvePaths()) return kExitFailure;
  if (!options_.list) {
    const std::string problem = makeDirectories(options_.outDir);
    if (!problem.empty()) {
      console_.error("%s", problem.c_str());
      return kExitFailure;
    }
  }
  if (!queue_.open()) {
    console_.error("cannot make a pipe: %s", std::strerror(errno));
    return kExitFailure;
  }
  gWakeFd.store(queue_.writeFd());
  applyScenario();
  if (!vendorPath_.empty() && !loadVendor()) return kExitFailure;
  if (!loadPlugin()) return kExitFailure;
  if (!options_.list) printHeader();

  context_.plugin = plugin_;
  context_.queue = &queue_;
  gContext.store(&context_);
  const std::int32_t code = plugin_->initialize(ktcapOnSensorStatus);
  if (code != CAP_OK) {
    console_.error("initialize failed: %s", describeCode(code).c_str());
    if (code == CAP_ERR_LOAD_LIBRARY && vendorPath_.empty()) {
      console_.error(
          "with --vendor none the plug-in looks for %s by the loader's rules (LD_LIBRARY_PATH, "
          "the ldconfig cache, the default folders) and found none; or name it with --vendor PATH",
          kVendorLibraryName);
    }
    return kExitFailure;
  }
  initialized_ = true;
  return options_.list ? listSensors() : captureImages();
}

void Session::waitForEvents(double seconds) {
  if (seconds < 0.0) seconds = 0.0;
  pollfd wake{queue_.readFd(), POLLIN, 0};
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(seconds);
  timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
  // The only place where SIGINT and SIGTERM are open: ppoll opens them for
  // the wait alone, so the handler never interrupts anything else.
  ppoll(&wake, 1, &timeout, &gWaitMask);
  queue_.drainWakeups();
}

int Session::listSensors() {
  const double deadline = now() + kListSeconds;
  int seen = 0;
  while (!signalArrived()) {
    for (Event& event : queue_.takeAll()) {
      if (event.kind != EventKind::Plug) continue;
      ++seen;
      console_.result("%-10s  %s", event.sensorId.c_str(),
                      event.scannerId.empty() ? "?" : event.scannerId.c_str());
    }
    const double left = deadline - now();
    if (left <= 0.0) break;
    waitForEvents(left);
  }
  closeDown();
  int signo = gSignal.load();
  if (signo == 0) signo = takePendingSignal();
  if (signo != 0) return 128 + signo;
  if (failed_) return kExitFailure;
  if (seen == 0) {
    console_.error("no sensor arrived within %g s", kListSeconds);
    return kExitFailure;
  }
  return kExitComplete;
}

bool Session::allDone() const {
  if (sensors_.empty()) return false;
  for (const auto& entry : sensors_) {
    if (entry.second.images < options_.count) return false;
  }
  return true;
}

std::string Session::progressText(double secondsLeft) const {
  std::string text;
  for (const auto& entry : sensors_) {
    text += "  " + entry.first + " " + std::to_string(entry.second.images) + "/" +
            std::to_string(options_.count);
  }
  if (text.empty()) text = "  waiting for a sensor";
  char left[48];
  std::snprintf(left, sizeof left, "   (%.0f s left)", std::max(0.0, std::ceil(secondsLeft)));
  return text + left;
}

void Session::onPlug(const Event& event) {
  const bool first = sensors_.find(event.sensorId) == sensors_.end();
  SensorState& sensor = sensors_[event.sensorId];
  if (!event.scannerId.empty()) sensor.scannerId = event.scannerId;
  if (first && firstPlug_ < 0.0) firstPlug_ = event.time;
  console_.say("[%7.3f] plug     %-10s  scanner %s", event.time, event.sensorId.c_str(),
               sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str());
  if (sensor.images >= options_.count) return;
  const std::int32_t code =
      plugin_->startCapture(event.sensorId.c_str(), ktcapOnFingerStatus, ktcapOnImage, 0);
  if (code == CAP_OK || code == CAP_ERR_ALREADY_CAPTURING) {
    sensor.capturing = true;
  } else if (code == CAP_ERR_NO_SUCH_SENSOR) {
    console_.say("[%7.3f] gone     %-10s  before its capture started", now(),
                 event.sensorId.c_str());
  } else {
    console_.error("startCapture(%s) failed: %s", event.sensorId.c_str(),
                   describeCode(code).c_str());
    failed_ = true;
  }
}

void Session::onImage(Event& event) {
  SensorState& sensor = sensors_[event.sensorId];
  if (sensor.images >= options_.count) return;  // came while its capture was being stopped
  const int sequence = sensor.images + 1;
  char name[64];
  std::snprintf(name, sizeof name, "%s-%03d.png", fileSafe(event.sensorId).c_str(), sequence);
  const std::string path = joinPath(options_.outDir, name);
  const std::string problem = writeGrayPngAtomically(path, event.image, event.xDpi, event.yDpi);
  if (!problem.empty()) {
    console_.error("%s", problem.c_str());
    failed_ = true;
    return;
  }
  sensor.images = sequence;
  ++totalImages_;
  lastImage_ = event.time;
  addDistinct(&sensor.sizes, std::make_pair(event.image.width, event.image.height));
  addDistinct(&sensor.dpis, std::make_pair(event.xDpi, event.yDpi));
  char caption[16];
  std::snprintf(caption, sizeof caption, "%03d", sequence);
  sensor.tiles.push_back(
      {shrinkImage(event.image,
                   thumbnailFactor(event.image.width, event.image.height, options_.count)),
       caption});
  console_.say("[%7.3f] image    %-10s  %d/%d  %dx%d at %s  %s", event.time, event.sensorId.c_str(),
               sequence, options_.count, event.image.width, event.image.height,
               resolutionText(event.xDpi, event.yDpi).c_str(), path.c_str());

  if (sensor.images < options_.count || !sensor.capturing) return;
  sensor.capturing = false;
  const std::int32_t code = plugin_->stopCapture(event.sensorId.c_str());
  if (code == CAP_OK || code == CAP_ERR_NOT_CAPTURING || code == CAP_ERR_NO_SUCH_SENSOR) {
    console_.say("[%7.3f] done     %-10s  %d image%s", event.time, event.sensorId.c_str(),
                 sensor.images, sensor.images == 1 ? "" : "s");
  } else {
    console_.error("stopCapture(%s) failed: %s", event.sensorId.c_str(),
                   describeCode(code).c_str());
    failed_ = true;
  }
}

void Session::handle(Event& event) {
  switch (event.kind) {
    case EventKind::Plug:
      onPlug(event);
      break;
    case EventKind::Unplug: {
      auto found = sensors_.find(event.sensorId);
      if (found != sensors_.end()) found->second.capturing = false;  // the plug-in stopped it
      console_.say("[%7.3f] unplug   %-10s", event.time, event.sensorId.c_str());
      break;
    }
    case EventKind::FingerDown:
      console_.say("[%7.3f] down     %-10s", event.time, event.sensorId.c_str());
      break;
    case EventKind::FingerUp:
      console_.say("[%7.3f] up       %-10s", event.time, event.sensorId.c_str());
      break;
    case EventKind::Image:
      onImage(event);
      break;
  }
}

int Session::captureImages() {
  End end = End::TimeLimit;
  for (;;) {
    for (Event& event : queue_.takeAll()) {
      if (failed_ || signalArrived()) break;
      handle(event);
    }
    if (failed_) {
      end = End::Failure;
      break;
    }
    if (signalArrived()) {
      end = End::Signal;
      break;
    }
    if (allDone()) {
      end = End::Done;
      break;
    }
    const double left = options_.timeLimit - now();
    if (left <= 0.0) break;
    waitForEvents(console_.terminal() ? std::min(left, kProgressSeconds) : left);
    console_.setProgress(progressText(options_.timeLimit - now()));
  }
  console_.endProgress();
  if (end == End::Signal) {
    console_.error("%s: stopping", signalName(gSignal.load()));
  }
  closeDown();
  // What came while the captures stopped: the closing finger-up events are
  // shown; images past the count or after a stop are not kept.
  for (Event& event : queue_.takeAll()) {
    if (event.kind != EventKind::Image && event.kind != EventKind::Plug) handle(event);
  }
  int signo = gSignal.load();
  if (signo == 0) signo = takePendingSignal();

  const bool sheetWritten = totalImages_ > 0 && writeContactSheet();
  if (!console_.quiet()) printSummary(sheetWritten);

  if (signo != 0) return 128 + signo;
  if (failed_) return kExitFailure;
  if (end == End::Done) return kExitComplete;
  if (sensors_.empty()) {
    console_.error("no sensor arrived within %g s", options_.timeLimit);
    return kExitFailure;
  }
  if (totalImages_ == 0) {
    console_.error("time limit (%g s) reached without an image", options_.timeLimit);
    return kExitFailure;
  }
  console_.error("time limit (%g s) reached before every sensor had %d image%s", options_.timeLimit,
                 options_.count, options_.count == 1 ? "" : "s");
  return kExitPartial;
}

void Session::stopCaptures() {
  for (auto& entry : sensors_) {
    if (!entry.second.capturing) continue;
    entry.second.capturing = false;
    const std::int32_t code = plugin_->stopCapture(entry.first.c_str());
    if (code != CAP_OK && code != CAP_ERR_NOT_CAPTURING && code != CAP_ERR_NO_SUCH_SENSOR) {
      console_.error("stopCapture(%s) failed: %s", entry.first.c_str(), describeCode(code).c_str());
      failed_ = true;
    }
  }
}

// Stops every capture, finalizes, destroys the plug-in object and closes the
// libraries. Safe to call twice.
void Session::closeDown() {
  if (initialized_) {
    stopCaptures();
    const std::int32_t code = plugin_->finalize();
    if (code != CAP_OK) {
      console_.error("finalize failed: %s", describeCode(code).c_str());
      failed_ = true;
    }
    initialized_ = false;
  }
  // After finalize no callback runs or will be made.
  gContext.store(nullptr);
  if (plugin_ != nullptr) {
    delete plugin_;
    plugin_ = nullptr;
  }
  if (pluginLibrary_ != nullptr) {
    dlclose(pluginLibrary_);
    pluginLibrary_ = nullptr;
  }
  if (vendorLibrary_ != nullptr) {
    dlclose(vendorLibrary_);
    vendorLibrary_ = nullptr;
  }
}

bool Session::writeContactSheet() {
  std::vector<SheetRow> rows;
  for (auto& entry : sensors_) {
    SheetRow row;
    row.label = entry.first;
    if (!entry.second.scannerId.empty()) row.label += "  scanner " + entry.second.scannerId;
    row.tiles = std::move(entry.second.tiles);
    rows.push_back(std::move(row));
  }
  const GrayImage sheet = composeContactSheet(rows);
  const std::string path = joinPath(options_.outDir, kSheetName);
  const std::string problem = writeGrayPngAtomically(path, sheet, 0, 0);
  if (!problem.empty()) {
    console_.error("%s", problem.c_str());
    failed_ = true;
    return false;
  }
  return true;
}

void Session::printSummary(bool sheetWritten) {
  console_.say("summary");
  console_.say("  sensors seen   %zu", sensors_.size());
  for (const auto& entry : sensors_) {
    const SensorState& sensor = entry.second;
    std::string detail;
    if (!sensor.sizes.empty()) {
      detail = ", " + sizesText(sensor.sizes) + " pixels at " + resolutionsText(sensor.dpis);
    }
    if (!sensor.scannerId.empty()) detail += ", scanner " + sensor.scannerId;
    console_.say("  %-10s     %d of %d images%s", entry.first.c_str(), sensor.images,
                 options_.count, detail.c_str());
  }
  if (totalImages_ > 0 && firstPlug_ >= 0.0) {
    console_.say("  first plug to last image  %.3f s", lastImage_ - firstPlug_);
  }
  const long images = queue_.droppedImages();
  const long events = queue_.droppedEvents();
  if (images > 0 || events > 0) {
    console_.say("  dropped        %ld image%s and %ld finger event%s while the writer caught up",
                 images, images == 1 ? "" : "s", events, events == 1 ? "" : "s");
  }
  if (sheetWritten) {
    console_.say("  contact sheet  %s", joinPath(options_.outDir, kSheetName).c_str());
  }
}

}  // namespace

std::string describeCode(std::int32_t code) {
  const char* name = "unknown code";
  switch (code) {
    case CAP_OK:
      name = "CAP_OK";
      break;
    case CAP_ERR_LOAD_LIBRARY:
      name = "CAP_ERR_LOAD_LIBRARY";
      break;
    case CAP_ERR_NO_SUCH_SENSOR:
      name = "CAP_ERR_NO_SUCH_SENSOR";
      break;
    case CAP_ERR_NOT_SUPPORTED:
      name = "CAP_ERR_NOT_SUPPORTED";
      break;
    case CAP_ERR_ALREADY_INITIALIZED:
      name = "CAP_ERR_ALREADY_INITIALIZED";
      break;
    case CAP_ERR_INIT_FAILED:
      name = "CAP_ERR_INIT_FAILED";
      break;
    case CAP_ERR_NOT_INITIALIZED:
      name = "CAP_ERR_NOT_INITIALIZED";
      break;
    case CAP_ERR_WRONG_THREAD:
      name = "CAP_ERR_WRONG_THREAD";
      break;
    case CAP_ERR_ALREADY_CAPTURING:
      name = "CAP_ERR_ALREADY_CAPTURING";
      break;
    case CAP_ERR_NOT_CAPTURING:
      name = "CAP_ERR_NOT_CAPTURING";
      break;
    default:
      break;
  }
  return std::string(name) + " (" + std::to_string(code) + ")";
}

void prepareSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  gWaitMask = previous;
  sigdelset(&gWaitMask, SIGINT);
  sigdelset(&gWaitMask, SIGTERM);
  for (int signo : {SIGINT, SIGTERM}) {
    struct sigaction current;
    // A signal the tool was started with ignored (a background job) stays so.
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
  }
}

int runSession(const Options& options) {
  Session session(options);
  return session.run();
}

}  // namespace ktcap
