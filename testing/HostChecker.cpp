// HostChecker.cpp - the checking host (see HostChecker.h).
//
// Over 500 lines, kept whole: the callbacks, the host-side operations and
// the re-entries all check against one model of the plug-in's state under
// the checker's one lock; split apart, each piece would need that model's
// rules spelled out again.
#include "testing/HostChecker.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "code_names.h"
#include "testing/SensorId.h"

namespace kt {
namespace test {
namespace {

constexpr const char* kUntouched = "untouched";

// A violation's message, printf-style, cut at 511 bytes.
std::string formatted(const char* format, va_list args) {
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  return message;
}

std::string quoted(const char* id) {
  return id == nullptr ? std::string("NULL") : "\"" + std::string(id) + "\"";
}

unsigned random(unsigned n) {
  static thread_local std::minstd_rand rng(
      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()) & 0x7fffffff) +
      1);
  return static_cast<unsigned>(rng()) % n;
}

}  // namespace

std::int32_t callUnsupported(KtCaptureBase* cap, int slot, const char* id, std::uint64_t a,
                             std::uint64_t b) {
  const auto u8 = static_cast<std::uint8_t>(a);
  const auto ip = static_cast<std::intptr_t>(a);
  const auto i32 = static_cast<std::int32_t>(a);
  switch (slot) {
    case 7:
      return cap->unsupportedOp07(id);
    case 8:
      return cap->unsupportedOp08(id, u8);
    case 9:
      return cap->unsupportedOp09(id, ip);
    case 10:
      return cap->unsupportedOp10(id, u8);
    case 11:
      return cap->unsupportedOp11(id, ip);
    case 12:
      return cap->unsupportedOp12(id, u8);
    case 13:
      return cap->unsupportedOp13(id, ip);
    case 14:
      return cap->unsupportedOp14(id, i32);
    case 15:
      return cap->unsupportedOp15(id, ip);
    case 16:
      return cap->unsupportedOp16(id, i32);
    case 17:
      return cap->unsupportedOp17(id, ip);
    case 18:
      return cap->unsupportedOp18(id, u8);
    case 19:
      return cap->unsupportedOp19(id, ip);
    case 20:
      return cap->unsupportedOp20(id, u8, static_cast<std::uint8_t>(b));
    default:
      return cap->unsupportedOp21(id, ip, static_cast<std::intptr_t>(b));
  }
}

// One capture thread's view of its own callbacks.
struct HostChecker::CaptureThread {
  const char* id = nullptr;  // the sensor ID pointer of the first callback
  std::string name;          // its text, for messages after the sensor went
  bool open = false;         // a FINGER_DOWN awaits its FINGER_UP
  bool imageDue = false;     // a FINGER_DOWN awaits its image
  bool statusSeen = false;   // a status callback was made on this thread
  ~CaptureThread() {
    HostChecker& c = get();
    if (open) {
      c.violation("the capture thread of %s ended after a FINGER_DOWN without FINGER_UP",
                  name.c_str());
    }
    if (id != nullptr) {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.captureThreads.erase(id);
    }
  }
};
HostChecker::CaptureThread& HostChecker::captureThread() {
  static thread_local CaptureThread state;
  return state;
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
      violationLocked("%s returned with %zu FINGER_DOWN not followed by FINGER_UP", what,
                      openFingers.size());
    }
    if (!captureThreads.empty()) {
      violationLocked("%s returned while %zu capture threads still run", what,
                      captureThreads.size());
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

// ---- Host-side operations, made on host threads, with their checks.
// `absent`: the caller knows that no sensor has this ID (not initialised,
// or an ID no scanner can give).

std::int32_t HostChecker::hostStart(const char* id, int callbacks, bool absent) {
  const std::string what = "startCapture(" + quoted(id) + ")";
  KtCaptureBase* cap = service();
  const std::int32_t r =
      cap->startCapture(id, (callbacks & 1) ? &HostChecker::captureStatus : nullptr,
                        (callbacks & 2) ? &HostChecker::captureImage : nullptr,
                        static_cast<std::intptr_t>(callbacks) << 40);
  if (absent || id == nullptr) {
    expect(r, {CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  } else if (initFailuresInjected) {
    expect(r, {CAP_OK, CAP_ERR_ALREADY_CAPTURING, CAP_ERR_NO_SUCH_SENSOR, CAP_ERR_INIT_FAILED},
           what.c_str());
  } else {
    expect(r, {CAP_OK, CAP_ERR_ALREADY_CAPTURING, CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  }
  return r;
}

std::int32_t HostChecker::hostStop(const char* id, bool absent) {
  const std::string what = "stopCapture(" + quoted(id) + ")";
  const std::int32_t r = service()->stopCapture(id);
  if (absent || id == nullptr) {
    expect(r, {CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  } else {
    expect(r, {CAP_OK, CAP_ERR_NOT_CAPTURING, CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  }
  return r;
}

// The scanner ID string is not read: on a host thread the sensor may be
// removed right after the call.
std::int32_t HostChecker::hostScannerId(const char* id, bool nullOut, bool absent) {
  const std::string what = "getScannerId(" + quoted(id) + (nullOut ? ", NULL)" : ", &scannerId)");
  const char* out = kUntouched;
  const std::int32_t r = service()->getScannerId(id, nullOut ? nullptr : &out);
  if (absent || id == nullptr || nullOut) {
    expect(r, {CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  } else {
    expect(r, {CAP_OK, CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  }
  if (!nullOut) {
    if (r == CAP_OK && (out == kUntouched || out == nullptr)) {
      violation("getScannerId answered CAP_OK without a scanner ID");
    }
    if (r != CAP_OK && out != kUntouched) violation("a failed getScannerId wrote its argument");
  }
  return r;
}

std::int32_t HostChecker::hostUnsupported(int slot, const char* id, std::uint64_t a,
                                          std::uint64_t b, bool absent) {
  const std::string what = "unsupportedOp" + std::to_string(slot) + "(" + quoted(id) + ")";
  const std::int32_t r = callUnsupported(service(), slot, id, a, b);
  if (absent || id == nullptr) {
    expect(r, {CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  } else {
    expect(r, {CAP_ERR_NOT_SUPPORTED, CAP_ERR_NO_SUCH_SENSOR}, what.c_str());
  }
  return r;
}

// Every routed operation with a NULL sensor ID, and getScannerId of `id`
// into NULL: CAP_ERR_NO_SUCH_SENSOR each time, wherever it is called.
void HostChecker::nullArguments(const char* id) {
  KtCaptureBase* cap = service();
  expect(cap->startCapture(nullptr, &HostChecker::captureStatus, &HostChecker::captureImage, 0),
         {CAP_ERR_NO_SUCH_SENSOR}, "startCapture(NULL)");
  expect(cap->stopCapture(nullptr), {CAP_ERR_NO_SUCH_SENSOR}, "stopCapture(NULL)");
  const char* out = kUntouched;
  expect(cap->getScannerId(nullptr, &out), {CAP_ERR_NO_SUCH_SENSOR}, "getScannerId(NULL, &out)");
  if (out != kUntouched) violation("getScannerId(NULL, &out) wrote its argument");
  expect(cap->getScannerId(nullptr, nullptr), {CAP_ERR_NO_SUCH_SENSOR}, "getScannerId(NULL, NULL)");
  if (id != nullptr) {
    expect(cap->getScannerId(id, nullptr), {CAP_ERR_NO_SUCH_SENSOR}, "getScannerId(id, NULL)");
  }
  for (int slot = 7; slot <= 21; ++slot) {
    expect(callUnsupported(cap, slot, nullptr, 1, 2), {CAP_ERR_NO_SUCH_SENSOR},
           "an unsupported operation on NULL");
  }
}

void HostChecker::checkPrefix() {
  const char* prefix = service()->getPluginPrefix();
  if (prefix == nullptr || std::strcmp(prefix, "Supr") != 0) {
    violation("getPluginPrefix answered \"%s\"", prefix == nullptr ? "(null)" : prefix);
  }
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
    t.name = sensorId;
    // One capture thread per sensor at a time: the one before has ended.
    std::lock_guard<std::mutex> lock(mutex);
    if (!captureThreads.insert(sensorId).second) {
      violationLocked("a second capture thread of %s runs while the first still runs", sensorId);
    }
  } else if (t.id != sensorId) {
    violation("one capture thread named two sensors (%s, then %s)", t.name.c_str(), sensorId);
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

void HostChecker::reenter(Reentry action, const char* own, bool onCapture) {
  KtCaptureBase* cap = service();
  if (cap == nullptr || own == nullptr) return;
  if (action == Reentry::kRandom) {
    // Half of the calls do nothing more.
    const unsigned pick = random(2 * static_cast<unsigned>(Reentry::kRandom));
    action = pick < static_cast<unsigned>(Reentry::kRandom) ? static_cast<Reentry>(pick)
                                                            : Reentry::kNone;
  }
  if (action == Reentry::kNone || action >= Reentry::kRandom) return;
  ++reentries;
  // Whether a lookup by the callback's own ID can only reach its own
  // sensor. Asked after the call: an ID is marked shared before a second
  // sensor with it can appear.
  auto strict = [&] { return !ambiguous(own); };
  const std::string other = pluggedId(random(64));
  const std::string on = std::string(" (") + own + ", " + (onCapture ? "capture" : "monitor") +
                         " callback, " + std::to_string(plugsOf(own)) + " plug events of that ID)";
  switch (action) {
    case Reentry::kStopOwn: {
      const std::int32_t r = cap->stopCapture(own);
      if (!onCapture) {
        expect(r, {CAP_OK, CAP_ERR_NOT_CAPTURING},
               (std::string("stopCapture from a monitor callback") + on).c_str());
      } else if (strict()) {
        // Its own capture: refused, or already unlisted by the monitor or
        // finalize that is destroying the sensor.
        expect(r, {CAP_ERR_WRONG_THREAD, CAP_ERR_NO_SUCH_SENSOR},
               (std::string("stopCapture of the callback's own sensor") + on).c_str());
      } else {
        expect(r, {CAP_OK, CAP_ERR_NOT_CAPTURING, CAP_ERR_WRONG_THREAD, CAP_ERR_NO_SUCH_SENSOR},
               (std::string("stopCapture from a capture callback") + on).c_str());
      }
      break;
    }
    case Reentry::kStartOwn: {
      const std::int32_t r =
          cap->startCapture(own, &HostChecker::captureStatus, &HostChecker::captureImage, 0);
      if (!onCapture) {
        if (initFailuresInjected) {
          expect(r, {CAP_OK, CAP_ERR_ALREADY_CAPTURING, CAP_ERR_INIT_FAILED},
                 (std::string("startCapture from a monitor callback") + on).c_str());
        } else {
          expect(r, {CAP_OK, CAP_ERR_ALREADY_CAPTURING},
                 (std::string("startCapture from a monitor callback") + on).c_str());
        }
      } else if (strict()) {
        expect(r, {CAP_ERR_ALREADY_CAPTURING, CAP_ERR_WRONG_THREAD, CAP_ERR_NO_SUCH_SENSOR},
               (std::string("startCapture of the callback's own, capturing sensor") + on).c_str());
      } else {
        expect(r,
               {CAP_OK, CAP_ERR_ALREADY_CAPTURING, CAP_ERR_WRONG_THREAD, CAP_ERR_NO_SUCH_SENSOR,
                CAP_ERR_INIT_FAILED},
               (std::string("startCapture from a capture callback") + on).c_str());
      }
      break;
    }
    case Reentry::kScannerIdOwn: {
      const char* out = kUntouched;
      const std::int32_t r = cap->getScannerId(own, &out);
      if (onCapture) {
        expect(r, {CAP_OK, CAP_ERR_WRONG_THREAD, CAP_ERR_NO_SUCH_SENSOR},
               (std::string("getScannerId from a capture callback") + on).c_str());
      } else {
        // The entry is listed during its plug and unplug events.
        expect(r, {CAP_OK}, (std::string("getScannerId from a plug/unplug callback") + on).c_str());
      }
      if (r == CAP_OK) {
        // Safe to read: the sensor found cannot go during this callback.
        if (out == nullptr || out == kUntouched) {
          violation("getScannerId answered CAP_OK without a scanner ID");
        } else if ((!onCapture || strict()) && sensorIdOf(out) != own) {
          violation("getScannerId(%s) gave scanner ID \"%s\"", own, out);
        }
      } else if (out != kUntouched) {
        violation("a failed getScannerId wrote its argument");
      }
      break;
    }
    case Reentry::kFinalize:
      expect(cap->finalize(), {CAP_ERR_WRONG_THREAD},
             (std::string("finalize from a callback") + on).c_str());
      break;
    case Reentry::kInitialize:
      expect(cap->initialize(&HostChecker::monitorStatus), {CAP_ERR_ALREADY_INITIALIZED},
             (std::string("initialize from a callback") + on).c_str());
      break;
    case Reentry::kStartOther: {
      if (other.empty()) break;
      const std::int32_t r = cap->startCapture(other.c_str(), &HostChecker::captureStatus,
                                               &HostChecker::captureImage, 0);
      expect(r,
             {CAP_OK, CAP_ERR_ALREADY_CAPTURING, CAP_ERR_NO_SUCH_SENSOR,
              initFailuresInjected ? CAP_ERR_INIT_FAILED : CAP_OK,
              onCapture ? CAP_ERR_WRONG_THREAD : CAP_OK},
             (std::string("startCapture of another sensor from a callback") + on).c_str());
      break;
    }
    case Reentry::kStopOther: {
      if (other.empty()) break;
      const std::int32_t r = cap->stopCapture(other.c_str());
      expect(r,
             {CAP_OK, CAP_ERR_NOT_CAPTURING, CAP_ERR_NO_SUCH_SENSOR,
              onCapture ? CAP_ERR_WRONG_THREAD : CAP_OK},
             (std::string("stopCapture of another sensor from a callback") + on).c_str());
      break;
    }
    case Reentry::kUnsupportedOther: {
      const std::string id = other.empty() ? std::string(own) : other;
      const std::int32_t r =
          callUnsupported(cap, 7 + static_cast<int>(random(15)), id.c_str(), random(256), 0);
      expect(r,
             {CAP_ERR_NOT_SUPPORTED, CAP_ERR_NO_SUCH_SENSOR,
              onCapture ? CAP_ERR_WRONG_THREAD : CAP_ERR_NOT_SUPPORTED},
             (std::string("an unsupported operation from a callback") + on).c_str());
      break;
    }
    case Reentry::kNullArguments:
      nullArguments(own);
      break;
    case Reentry::kPrefix:
      checkPrefix();
      break;
    default:
      break;
  }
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
