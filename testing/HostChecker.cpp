// HostChecker.cpp - the checking host's model of the plug-in (see
// HostChecker.h): the callbacks it receives, checked against what the
// plug-in may do, and the record of violations. Its own calls into the
// plug-in, host-side and from inside callbacks, are in HostCheckerCalls.cpp.
#include "testing/HostChecker.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "code_names.h"

namespace kt {
namespace test {
namespace {

// A violation's message, printf-style, cut at 511 bytes.
std::string formatted(const char* format, va_list args) {
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  return message;
}

}  // namespace

// One capture thread's view of its own callbacks. Its end is checked by
// threadEnded, which the thread calls as its body returns, and it is
// trivially destructible: under MinGW a thread_local's destructor runs from
// libstdc++'s list of thread-exit destructors after the thread's join has
// returned, and in the stress test that list's walk crashed.
struct HostChecker::CaptureThread {
  const char* id = nullptr;  // the sensor ID pointer of the first callback
  char name[16] = {};        // its text, for messages after the sensor went
  bool open = false;         // a FINGER_DOWN awaits its FINGER_UP
  bool imageDue = false;     // a FINGER_DOWN awaits its image
  bool statusSeen = false;   // a status callback was made on this thread
};
HostChecker::CaptureThread& HostChecker::captureThread() {
  static thread_local CaptureThread state;
  return state;
}

void HostChecker::threadEnded() {
  HostChecker& c = get();
  CaptureThread& t = captureThread();
  if (t.open) {
    c.violation("the capture thread of %s ended after a FINGER_DOWN without FINGER_UP", t.name);
  }
  if (t.id != nullptr) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.captureThreads.erase(t.id);
  }
  t = CaptureThread();
}

// Counts callbacks in flight.
struct HostChecker::Flight {
  explicit Flight(HostChecker& c) : checker(c) { ++checker.inFlight; }
  ~Flight() { --checker.inFlight; }
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  HostChecker& checker;
};

const PluginProbe& HostChecker::threads() const {
  const PluginProbe* known = probe.load();
  if (known == nullptr) {
    std::fprintf(stderr, "HostChecker: a callback came before reset() named the plug-in's probe\n");
    std::abort();
  }
  return *known;
}

HostChecker& HostChecker::get() {
  static HostChecker* checker = new HostChecker;
  return *checker;
}

void HostChecker::reset(KtCaptureBase* service, const PluginProbe& threads) {
  std::lock_guard<std::mutex> lock(mutex);
  sharedIds.clear();
  currentService.store(service);
  probe.store(&threads);
  live.store(false);
  entries.clear();
  plugsPerId.clear();
  openFingers.clear();
  fingerIds.clear();
  lastPluggedId.clear();
  violationCount.store(0);
  firstMessage.clear();
  plugs = unplugs = fingerDowns = images = reentries = 0;
}

void HostChecker::markShared(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex);
  sharedIds.insert(id);
}

void HostChecker::afterTeardown(const char* what) {
  const int running = inFlight.load();
  if (running != 0) violation("%s returned while %d callbacks were still running", what, running);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!openFingers.empty()) {
      violationLocked("%s returned with %lu FINGER_DOWN not followed by FINGER_UP", what,
                      static_cast<unsigned long>(openFingers.size()));
    }
    if (!captureThreads.empty()) {
      violationLocked("%s returned while %lu capture threads still run", what,
                      static_cast<unsigned long>(captureThreads.size()));
    }
    for (const std::string& id : fingerIds) {
      if (plugEvents.load() && plugsPerId.count(id) == 0) {
        violationLocked(
            "finger events named %s, which no plug event of this initialisation "
            "named",
            id.c_str());
      }
    }
    entries.clear();
    plugsPerId.clear();
    openFingers.clear();
    fingerIds.clear();
  }
  live.store(false);
}

std::string HostChecker::firstViolation() {
  std::lock_guard<std::mutex> lock(mutex);
  return firstMessage;
}

std::string HostChecker::pluggedId(unsigned choice) {
  std::lock_guard<std::mutex> lock(mutex);
  if (entries.empty()) return "";
  auto it = entries.begin();
  std::advance(it, choice % entries.size());
  return it->second;
}

std::string HostChecker::lastPlugged() {
  std::lock_guard<std::mutex> lock(mutex);
  return lastPluggedId;
}

std::size_t HostChecker::pluggedCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return entries.size();
}

void HostChecker::violation(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatted(format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(mutex);
  record(message.c_str());
}

bool HostChecker::expect(std::int32_t code, std::initializer_list<std::int32_t> allowed,
                         const char* what) {
  for (std::int32_t a : allowed) {
    if (code == a) return true;
  }
  violation("%s answered %d %s", what, code, kthost::codeName(code));
  return false;
}

// ---- The host's callbacks.

void HostChecker::monitorStatus(const char* sensorId, std::int32_t event) {
  HostChecker& c = get();
  Flight flight(c);
  c.enterCallback("status callback of initialize", sensorId);
  const PluginProbe& threads = c.threads();
  if (!threads.onPluginThread() || threads.captureSensorId() != nullptr) {
    c.violation("plug/unplug event %d not on the monitor thread", event);
  }
  if (event != CAP_EVENT_SENSOR_PLUG && event != CAP_EVENT_SENSOR_UNPLUG) {
    c.violation("the callback of initialize got event %d", event);
    return;
  }
  if (sensorId == nullptr) return;
  const std::string id = sensorId;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (event == CAP_EVENT_SENSOR_PLUG) {
      ++c.plugs;
      c.lastPluggedId = id;
      if (!c.entries.emplace(sensorId, id).second) {
        c.violationLocked("PLUG of %s names an entry that is already plugged", id.c_str());
      }
      ++c.plugsPerId[id];
    } else {
      ++c.unplugs;
      auto it = c.entries.find(sensorId);
      if (it == c.entries.end() || it->second != id) {
        c.violationLocked("UNPLUG of %s names no plugged entry", id.c_str());
      }
    }
  }
  c.reenter(static_cast<Reentry>(c.monitorReentry.load()), sensorId, false);
  if (event == CAP_EVENT_SENSOR_UNPLUG) {
    // Removed once the callback has returned; the entry goes right after.
    std::lock_guard<std::mutex> lock(c.mutex);
    c.entries.erase(sensorId);
  }
}

void HostChecker::captureStatus(const char* sensorId, std::int32_t event) {
  HostChecker& c = get();
  Flight flight(c);
  c.enterCallback("status callback of startCapture", sensorId);
  if (event != CAP_EVENT_FINGER_DOWN && event != CAP_EVENT_FINGER_UP) {
    c.violation("the callback of startCapture got event %d", event);
    return;
  }
  if (!c.onOwnCaptureThread(sensorId,
                            event == CAP_EVENT_FINGER_DOWN ? "FINGER_DOWN" : "FINGER_UP")) {
    return;
  }
  CaptureThread& t = captureThread();
  if (event == CAP_EVENT_FINGER_DOWN) {
    ++c.fingerDowns;
    if (t.open) c.violation("FINGER_DOWN twice without FINGER_UP on %s", sensorId);
    t.open = true;
    t.imageDue = true;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.openFingers.insert(sensorId).second) {
      c.violationLocked("two captures of %s have a finger down at once", sensorId);
    }
  } else {
    if (!t.open) c.violation("FINGER_UP without FINGER_DOWN on %s", sensorId);
    t.open = false;
    t.imageDue = false;
    std::lock_guard<std::mutex> lock(c.mutex);
    c.openFingers.erase(sensorId);
  }
  c.reenter(static_cast<Reentry>(c.captureReentry.load()), sensorId, true);
}

void HostChecker::captureImage(const char* sensorId, std::int32_t width, std::int32_t height,
                               const unsigned char* pixels, std::int32_t xResolution,
                               std::int32_t yResolution) {
  HostChecker& c = get();
  Flight flight(c);
  c.enterCallback("image callback", sensorId);
  if (!c.onOwnCaptureThread(sensorId, "image")) return;
  ++c.images;
  CaptureThread& t = captureThread();
  // Without a status callback there is no FINGER_DOWN to pair with.
  if (t.id != nullptr && t.statusSeen && !t.imageDue) {
    c.violation("image on %s not right after a FINGER_DOWN", sensorId);
  }
  t.imageDue = false;
  const std::int64_t bytes = std::int64_t{width} * height;
  if (width <= 0 || height <= 0 || bytes > c.threads().maxImageBytes()) {
    c.violation("image of %dx%d delivered", width, height);
  } else if (pixels == nullptr) {
    c.violation("image without pixels");
  } else {
    // Touches both ends of the buffer: a short one shows under ASan.
    volatile unsigned char first = pixels[0];
    volatile unsigned char last = pixels[bytes - 1];
    (void)first;
    (void)last;
  }
  if (xResolution != yResolution) {
    c.violation("x resolution %d differs from y resolution %d", xResolution, yResolution);
  }
  if (KtSimHandle h = c.liftFingerOnImage.load()) ktsim_set_finger(h, 0);
  c.reenter(static_cast<Reentry>(c.captureReentry.load()), sensorId, true);
}

void HostChecker::enterCallback(const char* which, const char* sensorId) {
  if (!live.load()) {
    violation("%s called for %s while no initialisation is running (after finalize?)", which,
              sensorId == nullptr ? "(null)" : sensorId);
  }
  if (sensorId == nullptr) {
    violation("%s called with a NULL sensor ID", which);
    return;
  }
  const std::size_t n = strnlen(sensorId, 16);
  if (n > 10 || std::strncmp(sensorId, "Supr", 4) != 0) {
    violation("%s called with the malformed sensor ID \"%.16s\"", which, sensorId);
  }
}

// Finger events and images: on the capture thread of the sensor that the
// callback names, by the sensor's own ID pointer, which never changes on
// one thread; the ID was plugged in this initialisation.
bool HostChecker::onOwnCaptureThread(const char* sensorId, const char* what) {
  const char* own = threads().captureSensorId();
  if (own == nullptr) {
    violation("%s for %s not on a capture thread", what, sensorId ? sensorId : "(null)");
    return false;
  }
  if (sensorId != own) {
    violation("%s names %s, not the ID of the capture thread's own sensor", what,
              sensorId ? sensorId : "(null)");
    return false;
  }
  CaptureThread& t = captureThread();
  if (t.id == nullptr) {
    t.id = sensorId;
    std::snprintf(t.name, sizeof t.name, "%.15s", sensorId);
    // One capture thread per sensor at a time: the one before has ended.
    std::lock_guard<std::mutex> lock(mutex);
    if (!captureThreads.insert(sensorId).second) {
      violationLocked("a second capture thread of %s runs while the first still runs", sensorId);
    }
  } else if (t.id != sensorId) {
    violation("one capture thread named two sensors (%s, then %s)", t.name, sensorId);
  }
  if (std::strcmp(what, "image") != 0) t.statusSeen = true;
  // Checked at the teardown: a sensor can be found (and captured from)
  // as soon as it is listed, just before its plug event is sent.
  std::lock_guard<std::mutex> lock(mutex);
  fingerIds.insert(sensorId);
  return true;
}

// Another sensor may have this ID too: a lookup by it may reach another
// sensor than the callback's own.
bool HostChecker::ambiguous(const char* id) {
  if (!plugEvents.load()) return true;  // the checker does not know
  std::lock_guard<std::mutex> lock(mutex);
  if (sharedIds.count(id) != 0) return true;
  auto it = plugsPerId.find(id);
  return it != plugsPerId.end() && it->second > 1;
}

int HostChecker::plugsOf(const char* id) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = plugsPerId.find(id);
  return it == plugsPerId.end() ? 0 : it->second;
}

void HostChecker::record(const char* message) {
  ++violationCount;
  if (firstMessage.empty()) firstMessage = message;
  std::fprintf(stderr, "invariant violated: %s\n", message);
  if (abortOnViolation.load()) std::abort();
}
void HostChecker::violationLocked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatted(format, args);
  va_end(args);
  record(message.c_str());
}

}  // namespace test
}  // namespace kt
