// entry_points.cpp - the recording SDK's UFS_* entry points, one for each of
// KT_VENDOR_API.
//
// When the library is loaded it loads the SDK named by KTREC_TARGET (see
// target.h) and opens the recording folder KTREC_DIR (folder.h). Each entry
// point calls the target's function with the caller's arguments unchanged,
// returns its result unchanged and lets any exception through unchanged
// (caught, recorded, rethrown with `throw;`), and records the call (journal.h).
//
// An entry point the target lacks is lacking here too. The exports are
// GNU indirect functions: the loader asks a resolver for the address of an
// entry point whenever a name is looked up (dlsym), and the resolver gives
// the recording function when the target has that entry point and null when
// it does not, so a lookup by name finds nothing, as it would in the target.
// The target is loaded by the library's constructor, which runs before
// dlopen returns, so every lookup comes after it. (A program linked directly
// against the recorder would resolve its names before the constructor ran;
// the recorder is meant to be opened with dlopen, as the plug-in does.)
//
// A call into an entry point made while the same thread is already inside
// the target (a target that calls its own exported names, and finds the
// recorder's first in the global scope) is forwarded without a record: only
// the host's calls are recorded.
#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <typeinfo>
#include <unordered_map>

#include "recorder/folder.h"
#include "recorder/journal.h"
#include "recorder/target.h"
#include "recording/format.h"
#include "scanner/UFScannerApi.h"

namespace ktrec {
namespace {

using Clock = std::chrono::steady_clock;
using kt::HUFScanner;

using namespace ktrec::entry;  // kInit, kCaptureSingleImage, ...

// Scanner handles as small stable numbers (1, 2, ... in the order first
// seen; null is 0), and the image size last reported for each, which is the
// size of the buffer the host hands to UFS_GetCaptureImageBuffer.
class Handles {
 public:
  std::int64_t numberOf(HUFScanner handle) {
    if (handle == nullptr) return 0;
    std::lock_guard<std::mutex> lock(mu);
    auto [it, added] = numbers.try_emplace(handle, Entry{next, 0, 0});
    if (added) ++next;
    return it->second.number;
  }
  void setSize(HUFScanner handle, int width, int height) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = numbers.find(handle);
    if (it == numbers.end()) return;
    it->second.width = width;
    it->second.height = height;
  }
  bool sizeOf(HUFScanner handle, int* width, int* height) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = numbers.find(handle);
    if (it == numbers.end() || it->second.width <= 0) return false;
    *width = it->second.width;
    *height = it->second.height;
    return true;
  }

 private:
  struct Entry {
    std::int64_t number;
    int width, height;
  };
  std::mutex mu;
  std::unordered_map<HUFScanner, Entry> numbers;  // guarded by mu
  std::int64_t next = 1;                          // guarded by mu
};

// Everything of the recorder; set up by the constructor, torn down by the
// destructor, used by the entry points in between.
struct Recorder {
  Target target;
  Journal journal;
  Handles handles;
  Clock::time_point start = Clock::now();
  std::atomic<int> nextThread{1};
  std::atomic<int> inFlight{0};  // entry point calls running; see unloadRecorder
};

Recorder* gRecorder = nullptr;
thread_local int gThreadNumber = 0;
thread_local int gDepth = 0;  // this thread's calls into the target in progress

void complain(const std::string& problem) {
  const std::string line = "ktrec: " + problem + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::int64_t sinceStart(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t - gRecorder->start).count();
}

// The target's function of an entry point, as its own type.
template <int Entry>
typename kt::VendorFunction<Entry>::Type function() {
  return reinterpret_cast<typename kt::VendorFunction<Entry>::Type>(
      gRecorder->target.functions[Entry].load(std::memory_order_acquire));
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return text;
}

// Called inside a handler: names the exception in flight.
void describeException(Record* r) {
  r->threw = true;
  const std::type_info* type = abi::__cxa_current_exception_type();
  r->exceptionType = type != nullptr ? demangle(type->name()) : "(foreign exception)";
  try {
    throw;
  } catch (const std::exception& e) {
    r->hasWhat = true;
    r->exceptionWhat = e.what();
  } catch (...) {
  }
}

class InFlight {
 public:
  InFlight() { gRecorder->inFlight.fetch_add(1); }
  ~InFlight() { gRecorder->inFlight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Forwards one call and records it. `invoke` makes the call; `before` and
// `after` fill the record's arguments and out-values (after only when the
// call returned).
template <typename Invoke, typename Before, typename After>
int recorded(int entry, Invoke&& invoke, Before&& before, After&& after) {
  InFlight inFlight;
  if (gDepth > 0 || !gRecorder->journal.running()) return invoke();
  if (gThreadNumber == 0) gThreadNumber = gRecorder->nextThread.fetch_add(1);
  Record r;
  r.entry = entry;
  r.thread = gThreadNumber;
  before(r);
  const Clock::time_point begin = Clock::now();
  r.startUs = sinceStart(begin);
  int result = 0;
  ++gDepth;
  try {
    result = invoke();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation: recorded, and the unwinding goes on.
    --gDepth;
    r.durationUs = sinceStart(Clock::now()) - r.startUs;
    r.threw = true;
    r.exceptionType = "thread cancellation";
    gRecorder->journal.add(std::move(r));
    throw;
  } catch (...) {
    --gDepth;
    r.durationUs = sinceStart(Clock::now()) - r.startUs;
    describeException(&r);
    gRecorder->journal.add(std::move(r));
    throw;
  }
  --gDepth;
  r.durationUs = sinceStart(Clock::now()) - r.startUs;
  r.result = result;
  after(r);
  gRecorder->journal.add(std::move(r));
  return result;
}

void nothing(Record&) {}

void withHandle(Record& r, HUFScanner handle) {
  r.hasHandle = true;
  r.handle = gRecorder->handles.numberOf(handle);
}

int recInit() {
  return recorded(
      kInit, [] { return function<kInit>()(); }, nothing, nothing);
}

int recUninit() {
  return recorded(
      kUninit, [] { return function<kUninit>()(); }, nothing, nothing);
}

int recGetScannerNumber(int* count) {
  return recorded(
      kGetScannerNumber, [&] { return function<kGetScannerNumber>()(count); }, nothing,
      [&](Record& r) {
        if (count == nullptr) return;
        r.hasCount = true;
        r.count = *count;
      });
}

int recGetScannerHandle(int index, HUFScanner* handle) {
  return recorded(
      kGetScannerHandle, [&] { return function<kGetScannerHandle>()(index, handle); },
      [&](Record& r) {
        r.hasIndex = true;
        r.index = index;
      },
      [&](Record& r) {
        if (handle == nullptr) return;
        r.hasOutHandle = true;
        r.outHandle = gRecorder->handles.numberOf(*handle);
      });
}

int recGetScannerID(HUFScanner handle, char* id) {
  return recorded(
      kGetScannerID, [&] { return function<kGetScannerID>()(handle, id); },
      [&](Record& r) { withHandle(r, handle); },
      [&](Record& r) {
        if (id == nullptr) return;
        const void* nul = std::memchr(id, '\0', kt::kScannerIdBufferSize);
        r.hasId = true;
        r.idTerminated = nul != nullptr;
        r.id.assign(id,
                    nul != nullptr ? static_cast<const char*>(nul) - id : kt::kScannerIdBufferSize);
      });
}

int recSetParameter(HUFScanner handle, int parameter, void* value) {
  return recorded(
      kSetParameter, [&] { return function<kSetParameter>()(handle, parameter, value); },
      [&](Record& r) {
        withHandle(r, handle);
        r.hasParameter = true;
        r.parameter = parameter;
        // The value is passed as a pointer to an int.
        if (value != nullptr) {
          r.hasValue = true;
          std::memcpy(&r.value, value, sizeof r.value);
        }
      },
      nothing);
}

int recCaptureSingleImage(HUFScanner handle) {
  return recorded(
      kCaptureSingleImage, [&] { return function<kCaptureSingleImage>()(handle); },
      [&](Record& r) { withHandle(r, handle); }, nothing);
}

int recGetCaptureImageBufferInfo(HUFScanner handle, int* width, int* height, int* resolution) {
  return recorded(
      kGetCaptureImageBufferInfo,
      [&] { return function<kGetCaptureImageBufferInfo>()(handle, width, height, resolution); },
      [&](Record& r) { withHandle(r, handle); },
      [&](Record& r) {
        if (width == nullptr || height == nullptr || resolution == nullptr) return;
        r.hasInfo = true;
        r.width = *width;
        r.height = *height;
        r.resolution = *resolution;
        if (r.result == 0) gRecorder->handles.setSize(handle, *width, *height);
      });
}

int recGetCaptureImageBuffer(HUFScanner handle, unsigned char* pixels) {
  return recorded(
      kGetCaptureImageBuffer, [&] { return function<kGetCaptureImageBuffer>()(handle, pixels); },
      [&](Record& r) { withHandle(r, handle); },
      [&](Record& r) {
        if (r.result != 0 || pixels == nullptr) return;
        int width = 0, height = 0;
        if (!gRecorder->handles.sizeOf(handle, &width, &height) || width > kMaxImageSide ||
            height > kMaxImageSide || height <= 0) {
          r.imageSizeUnknown = true;
          return;
        }
        // The host's buffer is the size last reported for this scanner.
        r.imageWidth = width;
        r.imageHeight = height;
        r.pixels = gRecorder->journal.imageBuffer();
        r.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
      });
}

int recIsFingerOn(HUFScanner handle, int* fingerOn) {
  return recorded(
      kIsFingerOn, [&] { return function<kIsFingerOn>()(handle, fingerOn); },
      [&](Record& r) { withHandle(r, handle); },
      [&](Record& r) {
        if (fingerOn == nullptr) return;
        r.hasFingerOn = true;
        r.fingerOn = *fingerOn;
      });
}

int recClearCaptureImageBuffer(HUFScanner handle) {
  return recorded(
      kClearCaptureImageBuffer, [&] { return function<kClearCaptureImageBuffer>()(handle); },
      [&](Record& r) { withHandle(r, handle); }, nothing);
}

int recAbortCapturing(HUFScanner handle) {
  return recorded(
      kAbortCapturing, [&] { return function<kAbortCapturing>()(handle); },
      [&](Record& r) { withHandle(r, handle); }, nothing);
}

std::string utcNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(now.tv_usec));
  return text;
}

std::string metaJson(const Target& target) {
  nlohmann::ordered_json meta;
  meta["format"] = kFormatName;
  meta["version"] = kFormatVersion;
  meta["target"] = {{"path", target.path}, {"soname", target.soname}};
  meta["start"] = {{"utc", utcNow()}};
  nlohmann::ordered_json present = nlohmann::ordered_json::array();
  for (int i = 0; i < kt::kVendorEntryCount; ++i) {
    if (target.functions[i].load() != nullptr) present.push_back(kt::kVendorEntryNames[i]);
  }
  meta["entryPoints"] = present;
  return meta.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

__attribute__((constructor)) void loadRecorder() {
  gRecorder = new Recorder;
  std::string problem;
  if (!loadTarget(std::getenv("KTREC_TARGET"), reinterpret_cast<const void*>(&loadRecorder),
                  &gRecorder->target, &problem)) {
    complain(problem + "; no entry point is offered");
    return;
  }
  const char* dir = std::getenv("KTREC_DIR");
  if (dir == nullptr || dir[0] == '\0') {
    complain("KTREC_DIR is not set; the calls are forwarded without a recording");
    return;
  }
  const int fd = openRecordingFolder(dir, &problem);
  if (fd < 0 || !gRecorder->journal.start(fd, dir, metaJson(gRecorder->target), &problem)) {
    complain(std::string("cannot record into ") + dir + ": " + problem +
             "; the calls are forwarded without a recording");
  }
}

// At unload (dlclose or exit): write what is queued, then close the target,
// unless a call is still inside it (a capture a host left blocked at exit);
// then the target and the recorder's state stay for that thread.
__attribute__((destructor)) void unloadRecorder() {
  if (gRecorder == nullptr) return;
  gRecorder->journal.stop();
  if (gRecorder->inFlight.load() > 0) return;
  unloadTarget(&gRecorder->target);
  delete gRecorder;
  gRecorder = nullptr;
}

void* offered(int entry, void* function) {
  if (gRecorder == nullptr) return nullptr;
  return gRecorder->target.functions[entry].load(std::memory_order_acquire) != nullptr ? function
                                                                                       : nullptr;
}

}  // namespace
}  // namespace ktrec

// The exports, one per entry point of KT_VENDOR_API, each an indirect
// function with its resolver. The resolvers only read what the constructor
// stored.
using kt::HUFScanner;
#define KT_REC_ENTRY(Function, Name, Result, Parameters, Arguments)                               \
  extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "thread", "undefined"))) \
  kt::Function##Fn ktrec_resolve_##Function() {                                                   \
    return reinterpret_cast<kt::Function##Fn>(                                                    \
        ktrec::offered(ktrec::entry::k##Name, reinterpret_cast<void*>(&ktrec::rec##Name)));       \
  }                                                                                               \
  extern "C" __attribute__((visibility("default"))) Result Function Parameters                    \
      __attribute__((ifunc("ktrec_resolve_" #Function)));
KT_VENDOR_API(KT_REC_ENTRY)
#undef KT_REC_ENTRY
