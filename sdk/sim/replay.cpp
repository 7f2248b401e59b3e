// replay.cpp - the recorded world played back (see replay.h).
//
// The recording is turned once into per-scanner queues of outcomes and
// timelines (World); the entry points then only pop and look up under the
// world's mutex, and wait on its condition variable for the recorded moment
// of a capture, so a replay neither spins nor polls.
//
// Over 500 lines, kept whole: turning the recording into the world and
// playing each entry point back from it are one concern, and each entry
// point reads the world's structures defined here.
#include "replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ktsim.h"
#include "lifecycle.h"
#include "recording/format.h"
#include "recording/host_buffer.h"
#include "recording/reader.h"

namespace ktsim {
namespace {

using Clock = std::chrono::steady_clock;

using namespace ktrec::entry;  // kInit, kCaptureSingleImage, ...

// Replayed handles: the recording's numbers, well away from the handles of
// attached scanners and from small integers.
constexpr std::uintptr_t kHandleBase = 0x52450000;

struct Outcome {
  bool threw = false;
  int result = 0;
  std::string what;
};

Outcome outcomeOf(const ktrec::Call& call) {
  Outcome o;
  o.threw = call.threw;
  o.result = call.result;
  o.what = call.exceptionWhat.empty() ? "replayed " + call.exceptionType : call.exceptionWhat;
  return o;
}

int deliver(const Outcome& o) {
  if (o.threw) throw std::runtime_error(o.what);
  return o.result;
}

struct HandleAt {
  Outcome outcome;
  bool hasOut = false;
  std::int64_t number = 0;
};

// One recorded monitor pass: the count, then the handle at each index.
struct Pass {
  std::int64_t startUs = 0;
  std::int64_t validFromUs = 0;
  Outcome outcome;
  bool hasCount = false;
  int count = 0;
  std::map<int, HandleAt> byIndex;
};

struct CaptureOutcome {
  Outcome outcome;
  std::int64_t startUs = 0;
  std::int64_t endUs = 0;
  bool aborted = false;  // an abort on its scanner came while it ran
};

struct InfoOutcome {
  Outcome outcome;
  bool hasInfo = false;
  int width = 0, height = 0, resolution = 0;
};

struct Finger {
  std::int64_t startUs = 0;
  Outcome outcome;
  bool has = false;
  int value = 0;
};

// A recorded call that a host's calls are compared with.
struct Step {
  int entry = 0;
  bool hasValue = false;
  int parameter = 0;
  int value = 0;
};

struct Track {
  std::deque<CaptureOutcome> captures;
  std::deque<InfoOutcome> infos;
  std::deque<std::pair<Outcome, int>> buffers;  // the outcome, the image or -1
  std::deque<Outcome> parameters, clears, aborts;
  std::vector<Finger> fingers;  // in start order
  bool hasId = false;
  Outcome idOutcome;
  std::string id;
  bool idTerminated = true;
  std::vector<Step> steps;
  std::size_t stepAt = 0;
  std::uint64_t hostAborts = 0;
  // The size the replay last reported to the host for this scanner: the
  // buffer the host hands to UFS_GetCaptureImageBuffer.
  ktrec::HostBuffer reported;
};

template <typename T>
bool pop(std::deque<T>& queue, T* out) {
  if (queue.empty()) return false;
  *out = std::move(queue.front());
  queue.pop_front();
  return true;
}

std::string describe(int entry, bool hasValue, int parameter, int value) {
  std::string text = kt::kVendorEntryNames[entry];
  if (entry == kSetParameter) {
    text +=
        "(" + std::to_string(parameter) + ", " + (hasValue ? std::to_string(value) : "null") + ")";
  }
  return text;
}

}  // namespace

struct Replay::World {
  ktrec::Recording recording;
  int speed = 1;
  std::deque<Outcome> inits, uninits;
  std::vector<Pass> passes;
  std::map<std::int64_t, Track> tracks;  // by the recording's handle number
  std::int64_t initUs = 0;               // the recorded UFS_Init, where time starts
  std::int64_t endUs = 0;                // the end of the last recorded call
  std::atomic<bool> differed{false};

  std::mutex mu;
  std::condition_variable wake;             // guarded by mu
  bool started = false;                     // guarded by mu
  Clock::time_point origin = Clock::now();  // guarded by mu
  bool ended = false;                       // guarded by mu
  int waiting = 0;  // captures blocked in UFS_CaptureSingleImage; guarded by mu
  std::map<std::thread::id, std::size_t> passOfThread;  // guarded by mu

  explicit World(ktrec::Recording r, int s) : recording(std::move(r)), speed(s) { build(); }

  void build();

  // Recorded time now, in µs; wants mu.
  std::int64_t nowUsLocked() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
    return initUs + elapsed * speed;
  }
  Clock::time_point momentLocked(std::int64_t us) const {
    return origin + std::chrono::microseconds((us - initUs) / speed);
  }
  // The pass that holds at `us`: the last one valid from `us` or before
  // (validFromUs never decreases), else the first.
  const Pass* passAtLocked(std::int64_t us) const {
    if (passes.empty()) return nullptr;
    const auto after =
        std::upper_bound(passes.begin(), passes.end(), us,
                         [](std::int64_t t, const Pass& p) { return t < p.validFromUs; });
    return after == passes.begin() ? &passes.front() : &*(after - 1);
  }
  Track* trackLocked(void* handle, int entry) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    const auto it = value > kHandleBase
                        ? tracks.find(static_cast<std::int64_t>(value - kHandleBase))
                        : tracks.end();
    if (it == tracks.end()) {
      differ(std::string("the host calls ") + kt::kVendorEntryNames[entry] +
             " with a handle the recording never gave out");
      return nullptr;
    }
    return &it->second;
  }
  // The track of a host's call on a scanner, that call compared with the
  // recorded one at its place (the step it took is track->stepAt - 1); null
  // for a handle the recording never gave.
  Track* stepLocked(void* handle, int entry, bool hasValue = false, int parameter = 0,
                    int value = 0) {
    Track* track = trackLocked(handle, entry);
    if (track == nullptr) return nullptr;
    const std::size_t at = track->stepAt++;
    if (at >= track->steps.size()) return track;  // past the recording: the world has ended
    const Step& s = track->steps[at];
    if (s.entry == entry &&
        (entry != kSetParameter ||
         (s.parameter == parameter && s.hasValue == hasValue && (!hasValue || s.value == value)))) {
      return track;
    }
    differ("on the recording's scanner " +
           std::to_string(reinterpret_cast<std::uintptr_t>(handle) - kHandleBase) +
           " the host's call " + std::to_string(at + 1) + " is " +
           describe(entry, hasValue, parameter, value) + ", the recording has " +
           describe(s.entry, s.hasValue, s.parameter, s.value));
    return track;
  }
  void differ(const std::string& what) {
    if (differed.exchange(true)) return;
    complain("replay: " + what + " (the first difference; the replay goes on)");
  }
};

void Replay::World::build() {
  std::map<int, std::size_t> lastPassOfThread;
  std::map<std::int64_t, std::vector<std::int64_t>> abortsAt;  // by handle: their starts
  for (const ktrec::Call& call : recording.calls) {
    endUs = std::max(endUs, call.startUs + call.durationUs);
    const Outcome outcome = outcomeOf(call);
    Track* track = call.hasHandle ? &tracks[call.handle] : nullptr;
    switch (call.entry) {
      case kInit:
        if (inits.empty()) initUs = call.startUs;
        inits.push_back(outcome);
        break;
      case kUninit:
        uninits.push_back(outcome);
        break;
      case kGetScannerNumber: {
        Pass pass;
        pass.startUs = call.startUs;
        pass.outcome = outcome;
        pass.hasCount = call.hasCount;
        pass.count = call.count;
        lastPassOfThread[call.thread] = passes.size();
        passes.push_back(std::move(pass));
        break;
      }
      case kGetScannerHandle: {
        const auto it = lastPassOfThread.find(call.thread);
        if (it == lastPassOfThread.end()) break;
        HandleAt at{outcome, call.hasOutHandle, call.outHandle};
        passes[it->second].byIndex.emplace(call.index, at);
        if (call.hasOutHandle && call.outHandle != 0) tracks[call.outHandle];
        break;
      }
      case kGetScannerID:
        if (!track->hasId || (track->idOutcome.result != 0 && call.result == 0)) {
          track->hasId = true;
          track->idOutcome = outcome;
          track->id = call.hasId ? call.id : std::string();
          track->idTerminated = call.idTerminated;
        }
        break;
      case kSetParameter:
        track->parameters.push_back(outcome);
        track->steps.push_back({kSetParameter, call.hasValue, call.parameter, call.value});
        break;
      case kCaptureSingleImage:
        track->captures.push_back({outcome, call.startUs, call.startUs + call.durationUs, false});
        track->steps.push_back({kCaptureSingleImage});
        // A capture that succeeded says the finger was on when it returned.
        if (!call.threw && call.result == 0) {
          track->fingers.push_back({call.startUs + call.durationUs, Outcome(), true, 1});
        }
        break;
      case kGetCaptureImageBufferInfo:
        track->infos.push_back({outcome, call.hasInfo, call.width, call.height, call.resolution});
        track->steps.push_back({kGetCaptureImageBufferInfo});
        break;
      case kGetCaptureImageBuffer:
        track->buffers.emplace_back(outcome, call.image);
        track->steps.push_back({kGetCaptureImageBuffer});
        break;
      case kClearCaptureImageBuffer:
        track->clears.push_back(outcome);
        track->steps.push_back({kClearCaptureImageBuffer});
        break;
      case kAbortCapturing:
        track->aborts.push_back(outcome);
        abortsAt[call.handle].push_back(call.startUs);
        break;
      case kIsFingerOn:
        track->fingers.push_back({call.startUs, outcome, call.hasFingerOn, call.fingerOn});
        break;
    }
  }
  for (std::size_t i = 0; i < passes.size(); ++i) {
    passes[i].validFromUs =
        i == 0 ? INT64_MIN
               : std::max(passes[i - 1].validFromUs,
                          passes[i - 1].startUs + (passes[i].startUs - passes[i - 1].startUs) / 2);
  }
  // A capture counts as aborted when an abort on its scanner began while it
  // ran: one sort and one search per capture, so that a recording of many
  // captures and aborts loads in n log n.
  for (auto& [handle, starts] : abortsAt) {
    std::sort(starts.begin(), starts.end());
    for (CaptureOutcome& c : tracks[handle].captures) {
      const auto first = std::lower_bound(starts.begin(), starts.end(), c.startUs);
      c.aborted = first != starts.end() && *first <= c.endUs;
    }
  }
  for (auto& entry : tracks) {
    std::stable_sort(entry.second.fingers.begin(), entry.second.fingers.end(),
                     [](const Finger& a, const Finger& b) { return a.startUs < b.startUs; });
  }
  tracks.erase(0);  // a null handle is never replayed as a scanner
}

Replay::Replay(ktrec::Recording recording, int speed)
    : world(std::make_unique<World>(std::move(recording), std::max(1, speed))) {}

Replay::~Replay() = default;

int Replay::waitingCaptures() {
  std::lock_guard<std::mutex> lock(world->mu);
  return world->waiting;
}

void Replay::end() {
  {
    std::lock_guard<std::mutex> lock(world->mu);
    world->ended = true;
  }
  world->wake.notify_all();
}

int Replay::init() {
  Outcome o;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    if (!world->started) {
      world->started = true;
      world->origin = Clock::now();
    }
    if (!pop(world->inits, &o)) return KTSIM_OK;
  }
  return deliver(o);
}

int Replay::uninit() {
  Outcome o;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    if (!pop(world->uninits, &o)) return KTSIM_OK;
  }
  return deliver(o);
}

int Replay::getScannerNumber(int* count) {
  Pass pass;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    const Pass* p = world->passAtLocked(world->nowUsLocked());
    if (p == nullptr) {
      if (count != nullptr) *count = 0;
      return KTSIM_OK;
    }
    // The thread's handle lookups that follow read this same pass.
    world->passOfThread[std::this_thread::get_id()] =
        static_cast<std::size_t>(p - world->passes.data());
    pass.outcome = p->outcome;
    pass.hasCount = p->hasCount;
    pass.count = p->count;
  }
  if (pass.hasCount && count != nullptr) *count = pass.count;
  return deliver(pass.outcome);
}

int Replay::getScannerHandle(int index, void** handle) {
  HandleAt at;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    const auto mine = world->passOfThread.find(std::this_thread::get_id());
    const Pass* p = mine != world->passOfThread.end() ? &world->passes[mine->second]
                                                      : world->passAtLocked(world->nowUsLocked());
    if (p == nullptr) return KTSIM_ERR_ARGUMENT;
    const auto it = p->byIndex.find(index);
    if (it == p->byIndex.end()) return KTSIM_ERR_ARGUMENT;
    at = it->second;
  }
  if (at.hasOut && handle != nullptr) {
    *handle = at.number == 0
                  ? nullptr
                  : reinterpret_cast<void*>(kHandleBase + static_cast<std::uintptr_t>(at.number));
  }
  return deliver(at.outcome);
}

int Replay::getScannerId(void* handle, char* id40) {
  Outcome o;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->trackLocked(handle, kGetScannerID);
    if (track == nullptr || !track->hasId) return KTSIM_ERR_HANDLE;
    if (id40 != nullptr) {
      const std::size_t n = std::min<std::size_t>(track->id.size(), 40);
      std::memcpy(id40, track->id.data(), n);
      if (n < 40 && track->idTerminated) id40[n] = '\0';
    }
    o = track->idOutcome;
  }
  return deliver(o);
}

int Replay::setParameter(void* handle, int parameter, void* value) {
  Outcome o;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    int v = 0;
    if (value != nullptr) std::memcpy(&v, value, sizeof v);
    Track* track = world->stepLocked(handle, kSetParameter, value != nullptr, parameter, v);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    if (!pop(track->parameters, &o)) return KTSIM_OK;
  }
  return deliver(o);
}

int Replay::captureSingleImage(void* handle) {
  Outcome o;
  {
    std::unique_lock<std::mutex> lock(world->mu);
    Track* track = world->stepLocked(handle, kCaptureSingleImage);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    const std::size_t stepTaken = track->stepAt;
    const std::uint64_t abortsAtStart = track->hostAborts;
    const auto released = [&] { return world->ended || track->hostAborts != abortsAtStart; };
    CaptureOutcome c;
    const bool recorded = pop(track->captures, &c);
    bool releasedEarly = false;
    ++world->waiting;  // for ktsim_waiting_captures
    if (!recorded || c.aborted) {
      // Past the recording no finger comes any more; a recorded capture that
      // an abort ended waits for the host's abort.
      world->wake.wait(lock, released);
    } else {
      releasedEarly = world->wake.wait_until(lock, world->momentLocked(c.endUs), released);
    }
    --world->waiting;
    if (!recorded || (c.aborted && world->ended)) return KTSIM_ERR_ABORTED;
    if (releasedEarly) {
      // Aborted before the recorded moment: that outcome, and the recorded
      // call it answers, are still to come.
      track->captures.push_front(c);
      if (track->stepAt == stepTaken) --track->stepAt;
      return KTSIM_ERR_ABORTED;
    }
    o = c.outcome;
  }
  return deliver(o);
}

int Replay::getCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution) {
  InfoOutcome info;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->stepLocked(handle, kGetCaptureImageBufferInfo);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    if (!pop(track->infos, &info)) return KTSIM_ERR_NO_IMAGE;
    const bool told = info.hasInfo && width != nullptr && height != nullptr &&
                      resolution != nullptr && !info.outcome.threw && info.outcome.result == 0;
    if (told) track->reported = {info.width, info.height};
  }
  if (info.hasInfo && width != nullptr && height != nullptr && resolution != nullptr) {
    *width = info.width;
    *height = info.height;
    *resolution = info.resolution;
  }
  return deliver(info.outcome);
}

int Replay::getCaptureImageBuffer(void* handle, unsigned char* pixels) {
  std::pair<Outcome, int> buffer;
  ktrec::HostBuffer reported;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->stepLocked(handle, kGetCaptureImageBuffer);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    if (!pop(track->buffers, &buffer)) return KTSIM_ERR_NO_IMAGE;
    reported = track->reported;
    if (buffer.second >= 0 && pixels != nullptr) {
      const ktimg::GrayImage& image =
          world->recording.images[static_cast<std::size_t>(buffer.second)];
      const ktrec::HostBuffer size{image.width, image.height};
      if (size != reported) {
        // The host's buffer is the size this replay last reported: a recorded
        // image of another size would not fit it, so nothing is written.
        world->differ("on the recording's scanner " +
                      std::to_string(reinterpret_cast<std::uintptr_t>(handle) - kHandleBase) +
                      " the recorded image is " + std::to_string(size.width) + "x" +
                      std::to_string(size.height) + ", but the size last reported to the host is " +
                      (reported.known()
                           ? std::to_string(reported.width) + "x" + std::to_string(reported.height)
                           : std::string("none")) +
                      "; UFS_GetCaptureImageBuffer fails instead");
        return KTSIM_ERR_NO_IMAGE;
      }
    }
  }
  // Images are never changed once built: copied without the lock.
  if (buffer.second >= 0 && pixels != nullptr) {
    const ktimg::GrayImage& image =
        world->recording.images[static_cast<std::size_t>(buffer.second)];
    ktrec::copyIntoHostBuffer(image.pixels.data(), image.width, image.height, reported, pixels);
  }
  return deliver(buffer.first);
}

int Replay::isFingerOn(void* handle, int* fingerOn) {
  Finger finger;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->trackLocked(handle, kIsFingerOn);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    const std::int64_t now = world->nowUsLocked();
    const auto after =
        std::upper_bound(track->fingers.begin(), track->fingers.end(), now,
                         [](std::int64_t us, const Finger& f) { return us < f.startUs; });
    if (now > world->endUs || after == track->fingers.begin()) {
      if (fingerOn != nullptr) *fingerOn = 0;
      return KTSIM_OK;
    }
    finger = *(after - 1);
  }
  if (finger.has && fingerOn != nullptr) *fingerOn = finger.value;
  return deliver(finger.outcome);
}

int Replay::clearCaptureImageBuffer(void* handle) {
  Outcome o;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->stepLocked(handle, kClearCaptureImageBuffer);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    if (!pop(track->clears, &o)) return KTSIM_OK;
  }
  return deliver(o);
}

int Replay::abortCapturing(void* handle) {
  Outcome o;
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(world->mu);
    Track* track = world->trackLocked(handle, kAbortCapturing);
    if (track == nullptr) return KTSIM_ERR_HANDLE;
    ++track->hostAborts;
    recorded = pop(track->aborts, &o);
  }
  world->wake.notify_all();
  return recorded ? deliver(o) : KTSIM_OK;
}

std::shared_ptr<Replay> loadReplay(const std::string& dir, int speed) {
  ktrec::Recording recording;
  const ktcap::Status read = ktrec::readRecordingFolder(dir, &recording);
  if (!read.ok()) {
    complain("cannot replay " + dir + ": " + read.message() + "; the world is empty");
    return nullptr;
  }
  if (!recording.incomplete.empty()) complain("replay " + dir + ": " + recording.incomplete);
  return std::make_shared<Replay>(std::move(recording), speed);
}

}  // namespace ktsim
