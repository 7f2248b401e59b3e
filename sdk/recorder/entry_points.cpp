// entry_points.cpp - the recording SDK's UFS_* entry points, one for each of
// KT_VENDOR_API.
//
// When the library is loaded it loads the SDK named by KTREC_TARGET (see
// target.h) and opens the recording folder KTREC_DIR (folder.h). Each entry
// point calls the target's function with the caller's arguments unchanged,
// returns its result unchanged and lets any exception through unchanged
// (caught, recorded, rethrown with `throw;`), and records the call (journal.h).
//
// An entry point the target lacks is lacking here too, as far as each
// system allows: the exports are made by platform/<system>/exports_*.cpp
// from the rec* functions here (entry_points.h), and ask targetHas().
//
// A call into an entry point made while the same thread is already inside
// the target (a target that calls its own exported names, and finds the
// recorder's first in the global scope) is forwarded without a record: only
// the host's calls are recorded.
//
// A host thread may still call while the library is unloaded at exit: the
// target's functions and the count of calls in flight are globals that
// stay, the target stays loaded until the process ends, and the recorder's
// own state is freed only when no call can reach it any more. A forked
// child forwards its calls without recording them: the journal's thread
// and files belong to the parent. On Windows the unloading runs under the
// loader lock, so there the journal's thread is never waited for: UFS_Uninit
// ends it, and the unloading finishes the recording only when it has ended
// (platform.h).
#include "recorder/entry_points.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <typeinfo>
#include <unordered_map>

#include "platform/ForeignCall.h"
#include "recorder/folder.h"
#include "recorder/journal.h"
#include "recorder/platform.h"
#include "recorder/target.h"
#include "recording/format.h"
#include "recording/host_buffer.h"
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
    auto [it, added] = numbers.try_emplace(handle, Entry{next, {}});
    if (added) ++next;
    return it->second.number;
  }
  void setSize(HUFScanner handle, ktrec::HostBuffer size) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = numbers.find(handle);
    if (it != numbers.end()) it->second.size = size;
  }
  // The host's buffer for this handle: the size last reported for it.
  ktrec::HostBuffer sizeOf(HUFScanner handle) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = numbers.find(handle);
    return it == numbers.end() ? ktrec::HostBuffer{} : it->second.size;
  }

 private:
  struct Entry {
    std::int64_t number;
    ktrec::HostBuffer size;
  };
  std::mutex mu;
  std::unordered_map<HUFScanner, Entry> numbers;  // guarded by mu
  std::int64_t next = 1;                          // guarded by mu
};

// The recording: set up by the constructor, used by the entry points while
// gRecorder points to it, freed by the destructor once no call can reach
// it (see unloadRecorder).
struct Recorder {
  Journal journal;
  Handles handles;
  Clock::time_point start = Clock::now();
  std::atomic<int> nextThread{1};
};

// What any call touches, also one that comes while the library is being
// unloaded at exit. These globals have no destructors; the target is never
// closed, so its functions stay callable until the process ends.
std::atomic<void*> gFunctions[kt::kVendorEntryCount] = {};  // the target's; null: lacking
std::atomic<Recorder*> gRecorder{};                         // null: forward without recording
std::atomic<int> gInFlight{0};                              // entry point calls running now
// A recorder given up without being freed (a forked child's copy of the
// parent's, or one a call was still inside at unload): kept reachable.
std::atomic<Recorder*> gAbandoned{};
thread_local int gThreadNumber = 0;
thread_local int gDepth = 0;  // this thread's calls into the target in progress

void complain(const std::string& problem) {
  const std::string line = "ktrec: " + problem + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::int64_t sinceStart(const Recorder& recorder, Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t - recorder.start).count();
}

// The target's function of an entry point, called with its own type's
// arguments. On 32-bit Windows the call restores the stack pointer itself,
// so a target built cdecl and one built stdcall both work
// (platform/ForeignCall.h); elsewhere it is a plain call.
template <int Entry>
kt::ForeignCall<typename kt::VendorFunction<Entry>::Type> function() {
  return {reinterpret_cast<typename kt::VendorFunction<Entry>::Type>(
      gFunctions[Entry].load(std::memory_order_acquire))};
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

// Counts a call as in flight for its whole length, and gives the recorder
// it may use. Counted first, then read (both sequentially consistent): the
// destructor clears gRecorder first and then reads the count, so either it
// sees this call or this call sees no recorder.
class InFlight {
 public:
  InFlight() {
    gInFlight.fetch_add(1);
    recorder = gRecorder.load();
  }
  ~InFlight() { gInFlight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  Recorder* recorder = nullptr;
};

// Forwards one call and records it. `invoke` makes the call; `before` and
// `after` fill the record's arguments and out-values (after only when the
// call returned).
template <typename Invoke, typename Before, typename After>
int recorded(int entry, Invoke&& invoke, Before&& before, After&& after) {
  InFlight inFlight;
  Recorder* const recorder = inFlight.recorder;
  if (gDepth > 0 || recorder == nullptr || !recorder->journal.running()) return invoke();
  if (gThreadNumber == 0) gThreadNumber = recorder->nextThread.fetch_add(1);
  Record r;
  r.entry = entry;
  r.thread = gThreadNumber;
  before(*recorder, r);
  const Clock::time_point begin = Clock::now();
  r.startUs = sinceStart(*recorder, begin);
  int result = 0;
  ++gDepth;
  try {
    result = invoke();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation: recorded, and the unwinding goes on.
    --gDepth;
    r.durationUs = sinceStart(*recorder, Clock::now()) - r.startUs;
    r.threw = true;
    r.exceptionType = "thread cancellation";
    recorder->journal.add(std::move(r));
    throw;
  } catch (...) {
    --gDepth;
    r.durationUs = sinceStart(*recorder, Clock::now()) - r.startUs;
    describeException(&r);
    recorder->journal.add(std::move(r));
    throw;
  }
  --gDepth;
  r.durationUs = sinceStart(*recorder, Clock::now()) - r.startUs;
  r.result = result;
  after(*recorder, r);
  recorder->journal.add(std::move(r));
  return result;
}

void nothing(Recorder&, Record&) {}

void withHandle(Recorder& recorder, Record& r, HUFScanner handle) {
  r.hasHandle = true;
  r.handle = recorder.handles.numberOf(handle);
}

}  // namespace

int recInit() {
  return recorded(
      kInit, [] { return function<kInit>()(); }, nothing, nothing);
}

// After the host's UFS_Uninit its calls are written out and the journal's
// thread ends here, on the host's thread: a host that then unloads the
// library leaves nothing to wait for under the loader lock (see
// unloadRecorder).
int recUninit() {
  const int result = recorded(
      kUninit, [] { return function<kUninit>()(); }, nothing, nothing);
  InFlight inFlight;
  if (gDepth == 0 && inFlight.recorder != nullptr) inFlight.recorder->journal.flush();
  return result;
}

int recGetScannerNumber(int* count) {
  return recorded(
      kGetScannerNumber, [&] { return function<kGetScannerNumber>()(count); }, nothing,
      [&](Recorder&, Record& r) {
        if (count == nullptr) return;
        r.hasCount = true;
        r.count = *count;
      });
}

int recGetScannerHandle(int index, HUFScanner* handle) {
  return recorded(
      kGetScannerHandle, [&] { return function<kGetScannerHandle>()(index, handle); },
      [&](Recorder&, Record& r) {
        r.hasIndex = true;
        r.index = index;
      },
      [&](Recorder& recorder, Record& r) {
        if (handle == nullptr) return;
        r.hasOutHandle = true;
        r.outHandle = recorder.handles.numberOf(*handle);
      });
}

int recGetScannerID(HUFScanner handle, char* id) {
  return recorded(
      kGetScannerID, [&] { return function<kGetScannerID>()(handle, id); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); },
      [&](Recorder&, Record& r) {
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
      [&](Recorder& recorder, Record& r) {
        withHandle(recorder, r, handle);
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
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); }, nothing);
}

int recGetCaptureImageBufferInfo(HUFScanner handle, int* width, int* height, int* resolution) {
  return recorded(
      kGetCaptureImageBufferInfo,
      [&] { return function<kGetCaptureImageBufferInfo>()(handle, width, height, resolution); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); },
      [&](Recorder& recorder, Record& r) {
        if (width == nullptr || height == nullptr || resolution == nullptr) return;
        r.hasInfo = true;
        r.width = *width;
        r.height = *height;
        r.resolution = *resolution;
        if (r.result == 0) recorder.handles.setSize(handle, {*width, *height});
      });
}

int recGetCaptureImageBuffer(HUFScanner handle, unsigned char* pixels) {
  return recorded(
      kGetCaptureImageBuffer, [&] { return function<kGetCaptureImageBuffer>()(handle, pixels); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); },
      [&](Recorder& recorder, Record& r) {
        if (r.result != 0 || pixels == nullptr) return;
        // The host's buffer is the size last reported for this scanner.
        const ktrec::HostBuffer size = recorder.handles.sizeOf(handle);
        if (!size.known() || size.width > kMaxImageSide || size.height > kMaxImageSide) {
          r.imageSizeUnknown = true;
          return;
        }
        r.imageWidth = size.width;
        r.imageHeight = size.height;
        r.pixels = recorder.journal.imageBuffer();
        r.pixels.assign(pixels, pixels + size.bytes());
      });
}

int recIsFingerOn(HUFScanner handle, int* fingerOn) {
  return recorded(
      kIsFingerOn, [&] { return function<kIsFingerOn>()(handle, fingerOn); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); },
      [&](Recorder&, Record& r) {
        if (fingerOn == nullptr) return;
        r.hasFingerOn = true;
        r.fingerOn = *fingerOn;
      });
}

int recClearCaptureImageBuffer(HUFScanner handle) {
  return recorded(
      kClearCaptureImageBuffer, [&] { return function<kClearCaptureImageBuffer>()(handle); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); }, nothing);
}

int recAbortCapturing(HUFScanner handle) {
  return recorded(
      kAbortCapturing, [&] { return function<kAbortCapturing>()(handle); },
      [&](Recorder& recorder, Record& r) { withHandle(recorder, r, handle); }, nothing);
}

namespace {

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

// In a forked child the journal's thread does not exist and its lock may
// be held: the child forwards its calls and never touches the parent's
// recording.
void forgetRecordingInChild() {
  Recorder* recorder = gRecorder.exchange(nullptr);
  if (recorder != nullptr) gAbandoned.store(recorder);
}

__attribute__((constructor)) void loadRecorder() {
  Target target;
  const ktcap::Status loaded = loadTarget(std::getenv("KTREC_TARGET"),
                                          reinterpret_cast<const void*>(&loadRecorder), &target);
  if (!loaded.ok()) {
    complain(loaded.message() + "; no entry point is offered");
    return;
  }
  // The target stays loaded until the process ends (see unloadRecorder).
  for (int i = 0; i < kt::kVendorEntryCount; ++i) {
    gFunctions[i].store(target.functions[i].load(), std::memory_order_release);
  }
  const char* dir = std::getenv("KTREC_DIR");
  if (dir == nullptr || dir[0] == '\0') {
    complain("KTREC_DIR is not set; the calls are forwarded without a recording");
    return;
  }
  auto* recorder = new Recorder;
  int fd = -1;
  ktcap::Status opened = openRecordingFolder(dir, &fd);
  if (opened.ok()) opened = recorder->journal.start(fd, dir, metaJson(target));
  if (!opened.ok()) {
    complain(std::string("cannot record into ") + dir + ": " + opened.message() +
             "; the calls are forwarded without a recording");
    delete recorder;
    return;
  }
  callInForkedChild(forgetRecordingInChild);
  gRecorder.store(recorder);
}

// At unload (dlclose or exit): no new call records from here on, what is
// queued is written out, and the recorder is freed unless a call is still
// in flight (a capture a host left blocked at exit, or a host thread that
// calls on while the process exits); then it is left to that call. The
// target is not closed: a host thread may call into it until the process
// ends.
__attribute__((destructor)) void unloadRecorder() {
  Recorder* recorder = gRecorder.exchange(nullptr);
  if (recorder == nullptr) return;
  if (unloadMayJoinThreads()) {
    recorder->journal.stop();
  } else if (!recorder->journal.stopIfIdle()) {
    // Its thread still runs (no UFS_Uninit came after the last calls), or
    // the process's exit ended it: end.json is not written, the recording
    // is left incomplete rather than risk a hang.
    gAbandoned.store(recorder);
    return;
  }
  if (gInFlight.load() > 0) {
    gAbandoned.store(recorder);
    return;
  }
  delete recorder;
}

}  // namespace

// Also called by the exports' resolvers (platform/posix/exports_posix.cpp).
__attribute__((no_sanitize("address", "thread", "undefined"))) bool targetHas(int entry) {
  return gFunctions[entry].load(std::memory_order_acquire) != nullptr;
}

}  // namespace ktrec
