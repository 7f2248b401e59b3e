#include "capture_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ktcapture/KtCaptureBase.h"
#include "contact_sheet.h"
#include "keys.h"
#include "paths.h"
#include "png_writer.h"
#include "terminal.h"

namespace ktcap {

namespace {

// What the simulated SDK sets up when neither --scenario nor KTSIM_SCENARIO
// says otherwise: two scanners, a finger on each for 0.4 s every 0.6 s.
constexpr const char* kDefaultScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=400/200;"
    "fingeron_delay_us=1000";
// The same scanners for --interactive, with the fingers left to the keys.
constexpr const char* kInteractiveScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=off";
constexpr const char* kScenarioVariable = "KTSIM_SCENARIO";
constexpr const char* kVendorLibraryName = "UFScannerC.dll";
constexpr const char* kSheetName = "contact-sheet.png";
// --list waits this long for the plug-in's first look at the scanners.
constexpr double kListSeconds = 1.0;
// How often the progress line is redrawn while nothing happens.
constexpr double kProgressSeconds = 0.2;
// --interactive without --count: the contact sheet's tiles are sized for
// this many images per sensor (more still fit, on more lines).
constexpr int kInteractiveSheetImages = 24;
// Scanners that a key chooses: 1 to 9.
constexpr int kKeyedScanners = 9;

constexpr const char* kKeyHelpLine =
    "keys: 1-9 choose a scanner, f or space place/lift the finger, l list, ? help, q quit";
constexpr const char* kKeyHelp[] = {
    "keys",
    "  1 to 9     choose the scanner, in the order the sensors arrived",
    "  f, space   place the finger on the chosen scanner, or lift it",
    "  l          list the sensors",
    "  ?, h       this help",
    "  q          quit: stop the captures, write the contact sheet and the summary",
};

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
// The simulated SDK's own control functions (sim/ktsim.h), for the keys of
// --interactive. Looked up by name in the vendor library: a real SDK has
// none of them.

struct SimulatorControl {
  void* (*find)(const char* scannerId) = nullptr;    // ktsim_find
  int (*setFinger)(void* handle, int on) = nullptr;  // ktsim_set_finger
  void (*setAuto)(int onMs, int offMs) = nullptr;    // ktsim_set_auto
};

template <typename Function>
bool lookUp(void* library, const char* name, Function* out, std::string* missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  static_assert(sizeof *out == sizeof symbol, "function and object pointers differ");
  std::memcpy(out, &symbol, sizeof symbol);
  return true;
}

// Fills *control from `library`. Returns "" when every function is there,
// else the names of those that are not.
std::string lookUpSimulatorControl(void* library, SimulatorControl* control) {
  // dlsym of a null handle would search the whole process.
  if (library == nullptr) return "ktsim_find, ktsim_set_finger, ktsim_set_auto";
  std::string missing;
  lookUp(library, "ktsim_find", &control->find, &missing);
  lookUp(library, "ktsim_set_finger", &control->setFinger, &missing);
  lookUp(library, "ktsim_set_auto", &control->setAuto, &missing);
  return missing;
}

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
  // the sensor has all its images queued (when there is a count); not while
  // too many wait (then it counts as dropped). A yes reserves the image's
  // place.
  bool admitImage(const std::string& sensorId) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& admitted = admitted_[sensorId];
    if (imagesPerSensor_ > 0 && admitted >= imagesPerSensor_) return false;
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
  const int imagesPerSensor_;  // 0: no limit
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
    va_list args;
    va_start(args, format);
    line(stdout, "", format, args);
    va_end(args);
  }

  // One line on stdout, also when quiet (the output of --list).
  __attribute__((format(printf, 2, 3))) void result(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line(stdout, "", format, args);
    va_end(args);
  }

  // One line on stderr, always.
  __attribute__((format(printf, 2, 3))) void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line(stderr, "kt-capture: ", format, args);
    va_end(args);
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
  // One whole line below the progress line, which is redrawn after it.
  // Standard output is flushed before a line on stderr so the two keep order.
  void line(std::FILE* out, const char* prefix, const char* format, va_list args) {
    hideProgress();
    if (out == stderr) std::fflush(stdout);
    std::fputs(prefix, out);
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    showProgress();
  }

  void hideProgress() {
    if (!shown_) return;
    std::fputs("\r\033[K", stdout);
    shown_ = false;
  }
  void showProgress() {
    if (!terminal_ || progress_.empty()) return;
    // A line that wrapped could not be taken back with "\r".
    winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        progress_.size() >= size.ws_col) {
      progress_.resize(size.ws_col - 1u);
    }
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
  bool plugged = false;
  bool fingerPlaced = false;               // by a key (--interactive)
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

// Images per sensor: --count, or no limit (0) for --interactive without it.
int imageLimit(const Options& options) {
  return options.interactive && !options.countGiven ? 0 : options.count;
}

// Seconds: --time-limit, or none (infinity) for --interactive without it.
double timeLimit(const Options& options) {
  return options.interactive && !options.timeLimitGiven ? std::numeric_limits<double>::infinity()
                                                        : options.timeLimit;
}

class Session {
 public:
  explicit Session(const Options& options)
      : options_(options),
        count_(imageLimit(options)),
        timeLimit_(timeLimit(options)),
        console_(options.quiet, isatty(STDOUT_FILENO) == 1),
        start_(Clock::now()),
        queue_(start_, count_),
        keys_(isatty(STDIN_FILENO) == 1 ? KeyDecoder::Mode::Keys : KeyDecoder::Mode::Lines) {}
  ~Session() {
    terminal_.restore();
    closeDown();
    gWakeFd.store(-1);  // the queue's pipe closes with it
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int run();

 private:
  enum class End { Done, Quit, TimeLimit, Signal, Failure };

  double now() const { return secondsBetween(start_, Clock::now()); }
  bool resolvePaths();
  void applyScenario();
  bool loadVendor();
  void settleScenario();
  bool loadPlugin();
  void printHeader();
  int listSensors();
  int captureImages();
  void handle(Event& event);
  void onPlug(const Event& event);
  void onImage(Event& event);
  bool allDone() const;
  bool waitForEvents(double seconds, bool withInput);
  std::string progressText(double secondsLeft) const;
  std::string keyProgressText(double secondsLeft) const;
  void readKeys();
  void onKey(char key);
  void selectScanner(int number, double time);
  void toggleFinger();
  void listKeyedSensors();
  void stopCaptures();
  void closeDown();
  bool writeContactSheet();
  void printSummary(bool sheetWritten);

  const Options& options_;
  const int count_;         // images per sensor; 0: no limit
  const double timeLimit_;  // seconds; infinity: none
  Console console_;
  const Clock::time_point start_;
  EventQueue queue_;
  CallbackContext context_;

  // --interactive
  SimulatorControl simulatorControl_;
  KeyTerminal terminal_;
  KeyDecoder keys_;
  bool inputOpen_ = false;
  bool quit_ = false;
  std::vector<std::string> arrivals_;  // sensor IDs in the order they first arrived
  int selected_ = -1;                  // index into arrivals_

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
    setenv(kScenarioVariable, options_.interactive ? kInteractiveScenario : kDefaultScenario, 1);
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
  return true;
}

void Session::settleScenario() {
  if (!simulator_ && scenarioSet_) {
    if (options_.scenarioGiven) {
      console_.error("warning: --scenario is for the simulated SDK; %s is not it",
                     vendorPath_.c_str());
    }
    unsetenv(kScenarioVariable);
  }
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
  const std::string images = count_ == 0
                                 ? std::string("any number of images")
                                 : std::to_string(count_) + (count_ == 1 ? " image" : " images");
  char limit[48] = "no time limit";
  if (std::isfinite(timeLimit_)) std::snprintf(limit, sizeof limit, "time limit %g s", timeLimit_);
  console_.say("kt-capture %s: %s%s per sensor into %s, %s", KT_CAPTURE_VERSION,
               options_.interactive ? "interactive, " : "", images.c_str(), options_.outDir.c_str(),
               limit);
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
  // Before any file is opened, which could otherwise take the place of stdin.
  if (options_.interactive && fcntl(STDIN_FILENO, F_GETFL) == -1) {
    console_.error("--interactive reads its keys from stdin, which is not open");
    return kExitFailure;
  }
  if (!resolvePaths()) return kExitFailure;
  if (!queue_.open()) {
    console_.error("cannot make a pipe: %s", std::strerror(errno));
    return kExitFailure;
  }
  gWakeFd.store(queue_.writeFd());
  applyScenario();
  if (!vendorPath_.empty() && !loadVendor()) return kExitFailure;
  if (options_.interactive) {
    const std::string missing = lookUpSimulatorControl(vendorLibrary_, &simulatorControl_);
    if (!missing.empty()) {
      console_.error(
          "--interactive places fingers on the simulated SDK's scanners, and %s is not the "
          "simulated SDK (it has no %s)",
          vendorPath_.c_str(), missing.c_str());
      return kExitUsage;
    }
    // Whatever the scenario says, the keys place the fingers.
    simulatorControl_.setAuto(-1, -1);
  }
  settleScenario();
  if (!loadPlugin()) return kExitFailure;
  if (!options_.list) {
    const std::string problem = makeDirectories(options_.outDir);
    if (!problem.empty()) {
      console_.error("%s", problem.c_str());
      return kExitFailure;
    }
    printHeader();
  }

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

// Waits up to `seconds` (infinity: as long as it takes) for an event, a
// signal, or with `withInput` for input on stdin. Returns whether stdin can
// be read (or has ended).
bool Session::waitForEvents(double seconds, bool withInput) {
  if (seconds < 0.0) seconds = 0.0;
  pollfd fds[2] = {{queue_.readFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  timespec timeout;
  timespec* wait = nullptr;
  if (std::isfinite(seconds)) {
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    wait = &timeout;
  }
  // The only place where SIGINT and SIGTERM are open: ppoll opens them for
  // the wait alone, so the handler never interrupts anything else.
  const int ready = ppoll(fds, withInput ? 2 : 1, wait, &gWaitMask);
  queue_.drainWakeups();
  return withInput && ready > 0 && fds[1].revents != 0;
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
    waitForEvents(left, false);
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
  if (count_ == 0 || sensors_.empty()) return false;
  for (const auto& entry : sensors_) {
    if (entry.second.images < count_) return false;
  }
  return true;
}

std::string Session::progressText(double secondsLeft) const {
  if (options_.interactive) return keyProgressText(secondsLeft);
  std::string text;
  for (const auto& entry : sensors_) {
    text += "  " + entry.first + " " + std::to_string(entry.second.images) + "/" +
            std::to_string(count_);
  }
  if (text.empty()) text = "  waiting for a sensor";
  char left[48];
  std::snprintf(left, sizeof left, "   (%.0f s left)", std::max(0.0, std::ceil(secondsLeft)));
  return text + left;
}

// "  >1 Supr000001 2 finger   2 Supr000002 0   ? for keys": the chosen
// scanner marked, images so far, where a finger is placed.
std::string Session::keyProgressText(double secondsLeft) const {
  std::string text;
  for (std::size_t i = 0; i < arrivals_.size(); ++i) {
    const SensorState& sensor = sensors_.at(arrivals_[i]);
    text += static_cast<int>(i) == selected_ ? "  >" : "   ";
    text += i < kKeyedScanners ? std::to_string(i + 1) : std::string("-");
    text += " " + arrivals_[i] + " " + std::to_string(sensor.images);
    if (count_ > 0) text += "/" + std::to_string(count_);
    if (!sensor.plugged) text += " unplugged";
    if (sensor.fingerPlaced) text += " finger";
  }
  if (text.empty()) text = "  waiting for a sensor";
  if (std::isfinite(secondsLeft)) {
    char left[48];
    std::snprintf(left, sizeof left, "   (%.0f s left)", std::max(0.0, std::ceil(secondsLeft)));
    text += left;
  }
  return text + "   ? for keys";
}

void Session::onPlug(const Event& event) {
  const bool first = sensors_.find(event.sensorId) == sensors_.end();
  SensorState& sensor = sensors_[event.sensorId];
  if (!event.scannerId.empty()) sensor.scannerId = event.scannerId;
  if (first && firstPlug_ < 0.0) firstPlug_ = event.time;
  sensor.plugged = true;
  sensor.fingerPlaced = false;  // a scanner arrives with no finger on it
  console_.say("[%7.3f] plug     %-10s  scanner %s", event.time, event.sensorId.c_str(),
               sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str());
  if (options_.interactive && first) {
    arrivals_.push_back(event.sensorId);
    if (selected_ < 0) selectScanner(1, event.time);
  }
  if (count_ > 0 && sensor.images >= count_) return;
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
  // Past the count: it came while its capture was being stopped.
  if (count_ > 0 && sensor.images >= count_) return;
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
  const int sheetImages = count_ > 0 ? count_ : kInteractiveSheetImages;
  sensor.tiles.push_back(
      {shrinkImage(event.image,
                   thumbnailFactor(event.image.width, event.image.height, sheetImages)),
       caption});
  std::string sequenceText = std::to_string(sequence);
  if (count_ > 0) sequenceText += "/" + std::to_string(count_);
  console_.say("[%7.3f] image    %-10s  %s  %dx%d at %s  %s", event.time, event.sensorId.c_str(),
               sequenceText.c_str(), event.image.width, event.image.height,
               resolutionText(event.xDpi, event.yDpi).c_str(), path.c_str());

  if (count_ == 0 || sensor.images < count_ || !sensor.capturing) return;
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
      if (found != sensors_.end()) {
        found->second.capturing = false;  // the plug-in stopped it
        found->second.plugged = false;
        found->second.fingerPlaced = false;
      }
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

// ---------------------------------------------------------------------------
// Keys (--interactive). They run on the main thread, between events.

void Session::readKeys() {
  char buffer[256];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  std::string keys;
  if (n > 0) {
    keys = keys_.feed(buffer, static_cast<std::size_t>(n));
  } else {
    if (n < 0) console_.error("cannot read stdin: %s", std::strerror(errno));
    keys = keys_.finish();
    inputOpen_ = false;
  }
  for (char key : keys) {
    if (quit_) break;
    onKey(key);
  }
  if (!inputOpen_ && !quit_) {
    console_.say("[%7.3f] quit     end of input", now());
    quit_ = true;
  }
}

void Session::onKey(char key) {
  const char k = key >= 'A' && key <= 'Z' ? static_cast<char>(key - 'A' + 'a') : key;
  if (k >= '1' && k <= '9') {
    selectScanner(k - '0', now());
  } else if (k == 'f' || k == ' ') {
    toggleFinger();
  } else if (k == 'l') {
    listKeyedSensors();
  } else if (k == '?' || k == 'h') {
    for (const char* line : kKeyHelp) console_.say("%s", line);
  } else if (k == 'q') {
    console_.say("[%7.3f] quit", now());
    quit_ = true;
  } else if (k > ' ' && k < 0x7f) {
    console_.say("[%7.3f] key '%c' does nothing; ? for help", now(), k);
  } else {
    console_.say("[%7.3f] that key does nothing; ? for help", now());
  }
}

// Scanner `number` (1 for the first sensor that arrived) is the one the
// finger key works on from `time` on.
void Session::selectScanner(int number, double time) {
  if (number < 1 || static_cast<std::size_t>(number) > arrivals_.size()) {
    console_.say("[%7.3f] no scanner %d: %zu sensor%s so far", time, number, arrivals_.size(),
                 arrivals_.size() == 1 ? "" : "s");
    return;
  }
  selected_ = number - 1;
  const std::string& sensorId = arrivals_[static_cast<std::size_t>(selected_)];
  const SensorState& sensor = sensors_[sensorId];
  console_.say("[%7.3f] select   %-10s  key %d, scanner %s%s", time, sensorId.c_str(), number,
               sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(),
               sensor.plugged ? "" : " (unplugged)");
}

// Places the finger on the chosen scanner, or lifts it: what the plug-in
// then sees comes back as events.
void Session::toggleFinger() {
  if (selected_ < 0) {
    console_.say("[%7.3f] no sensor yet", now());
    return;
  }
  const std::string& sensorId = arrivals_[static_cast<std::size_t>(selected_)];
  SensorState& sensor = sensors_[sensorId];
  if (!sensor.plugged) {
    console_.say("[%7.3f] unplug   %-10s  no finger can go on it", now(), sensorId.c_str());
    return;
  }
  void* handle =
      sensor.scannerId.empty() ? nullptr : simulatorControl_.find(sensor.scannerId.c_str());
  if (handle == nullptr) {
    console_.say("[%7.3f] the simulated SDK has no scanner %s for %s", now(),
                 sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(), sensorId.c_str());
    return;
  }
  const bool place = !sensor.fingerPlaced;
  if (simulatorControl_.setFinger(handle, place ? 1 : 0) != 0) {
    console_.say("[%7.3f] the simulated SDK lost scanner %s", now(), sensor.scannerId.c_str());
    return;
  }
  sensor.fingerPlaced = place;
  console_.say("[%7.3f] %s    %-10s%s", now(), place ? "place" : "lift ", sensorId.c_str(),
               place && !sensor.capturing ? "  (not capturing: no image)" : "");
}

void Session::listKeyedSensors() {
  if (arrivals_.empty()) {
    console_.say("[%7.3f] sensors  none yet", now());
    return;
  }
  console_.say("[%7.3f] sensors", now());
  for (std::size_t i = 0; i < arrivals_.size(); ++i) {
    const SensorState& sensor = sensors_[arrivals_[i]];
    const char* state = "not capturing";
    if (!sensor.plugged) {
      state = "unplugged";
    } else if (sensor.capturing) {
      state = "capturing";
    } else if (count_ > 0 && sensor.images >= count_) {
      state = "done";
    }
    std::string images = std::to_string(sensor.images);
    images += count_ > 0 ? " of " + std::to_string(count_) + " images"
                         : (sensor.images == 1 ? " image" : " images");
    console_.say("  %s%-2zu %-10s  scanner %-14s  finger %-4s %-13s  %s",
                 static_cast<int>(i) == selected_ ? ">" : " ", i + 1, arrivals_[i].c_str(),
                 sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str(),
                 sensor.fingerPlaced ? "on" : "off", state, images.c_str());
  }
}

int Session::captureImages() {
  if (options_.interactive) {
    if (isatty(STDIN_FILENO) == 1) {
      const std::string problem = terminal_.enter(STDIN_FILENO);
      if (!problem.empty()) {
        console_.error("%s", problem.c_str());
        failed_ = true;
      }
    }
    inputOpen_ = true;
    console_.say("%s", kKeyHelpLine);
  }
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
    if (quit_) {
      end = End::Quit;
      break;
    }
    if (allDone()) {
      end = End::Done;
      break;
    }
    const double left = timeLimit_ - now();
    if (left <= 0.0) break;
    const bool input =
        waitForEvents(console_.terminal() ? std::min(left, kProgressSeconds) : left, inputOpen_);
    if (input) readKeys();
    console_.setProgress(progressText(timeLimit_ - now()));
  }
  console_.endProgress();
  terminal_.restore();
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
  if (end == End::Done || end == End::Quit) return kExitComplete;
  if (sensors_.empty()) {
    console_.error("no sensor arrived within %g s", timeLimit_);
    return kExitFailure;
  }
  if (totalImages_ == 0) {
    console_.error("time limit (%g s) reached without an image", timeLimit_);
    return kExitFailure;
  }
  if (count_ == 0) {
    console_.error("time limit (%g s) reached", timeLimit_);
  } else {
    console_.error("time limit (%g s) reached before every sensor had %d image%s", timeLimit_,
                   count_, count_ == 1 ? "" : "s");
  }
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
    std::string images = std::to_string(sensor.images);
    if (count_ > 0) {
      images += " of " + std::to_string(count_) + " images";
    } else {
      images += sensor.images == 1 ? " image" : " images";
    }
    console_.say("  %-10s     %s%s", entry.first.c_str(), images.c_str(), detail.c_str());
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
