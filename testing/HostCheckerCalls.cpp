// HostCheckerCalls.cpp - the checking host's own calls into the plug-in
// (see HostChecker.h): the host-side operations made on host threads, and
// the re-entries made from inside the plug-in's callbacks, each with the
// answers it may give there. The model they check against and the
// callbacks themselves are in HostChecker.cpp.
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "testing/HostChecker.h"
#include "testing/SensorId.h"

namespace kt {
namespace test {
namespace {

constexpr const char* kUntouched = "untouched";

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

// ---- Host-side operations, made on host threads, with their checks.
// `absent`: the caller knows that no sensor has this ID (not initialised,
// or an ID no scanner can give).

std::int32_t HostChecker::hostStart(const char* id, int callbacks, bool absent) {
  const std::string what = "startCapture(" + quoted(id) + ")";
  KtCaptureBase* cap = service();
  // A reserved value with high bits set (in a 32-bit build too), which the
  // plug-in must ignore.
  constexpr int kReservedShift = sizeof(std::intptr_t) * 8 - 8;
  const std::int32_t r = cap->startCapture(
      id, (callbacks & 1) ? &HostChecker::captureStatus : nullptr,
      (callbacks & 2) ? &HostChecker::captureImage : nullptr,
      static_cast<std::intptr_t>(static_cast<std::uintptr_t>(callbacks) << kReservedShift));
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

}  // namespace test
}  // namespace kt
