// ktsim.cpp - the simulated scanner SDK: the twelve UFS_* entry points and
// the ktsim_* control API.
//
// One mutex guards all simulator state. Captures wait on a condition
// variable of their scanner, with a deadline when automatic mode will place
// the finger at a known moment, so nothing spins and no helper thread runs.
// Per-call delays are slept with the mutex released, and synthetic images are
// rendered with it released, so one slow call never stalls other scanners.
// The one thread of the simulator's own is the control socket's listener
// (listener.cpp), when one is asked for; it acts through the ktsim_*
// functions below.

// Only the UFS_* and ktsim_* functions are exported (the build hides the
// rest, and a version script backs that up).
#pragma GCC visibility push(default)
#include "ktsim.h"

#include "ufs_api.h"
#pragma GCC visibility pop

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "listener.h"
#include "render.h"
#include "scenario.h"
#include "sim_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Synthetic placements kept per scanner; captures cycle through them.
constexpr int kCachedPlacements = 4;
using ktsim::kMaxSide;

const char* const kEntryNames[KTSIM_ENTRY_COUNT] = {
    "UFS_Init",
    "UFS_Uninit",
    "UFS_GetScannerNumber",
    "UFS_AbortCapturing",
    "UFS_CaptureSingleImage",
    "UFS_ClearCaptureImageBuffer",
    "UFS_GetScannerHandle",
    "UFS_GetScannerID",
    "UFS_GetCaptureImageBuffer",
    "UFS_IsFingerOn",
    "UFS_SetParameter",
    "UFS_GetCaptureImageBufferInfo",
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};
using ImagePtr = std::shared_ptr<const Image>;

struct Geometry {
  int width, height, resolution;
};

struct Scanner {
  // Fixed from attach on; read without the lock.
  uintptr_t handle = 0;
  std::string id;
  uint64_t seed = 0;
  Geometry native{0, 0, 0};

  // Guarded by State::mu.
  bool overridden = false;
  Geometry reported{0, 0, 0};
  bool manualFinger = false;
  Clock::time_point phaseStart;  // start of the automatic on/off cycle
  ImagePtr buffer;               // the capture buffer; null when empty
  // What UFS_GetCaptureImageBufferInfo told the caller about the image now in
  // the buffer: the caller sized its buffer by it, so the read writes by it
  // even when the reported size is overridden in between.
  Geometry told{0, 0, 0};
  bool toldValid = false;
  ImagePtr fed;                                 // delivered by the next capture
  long placements = 0;                          // synthetic captures taken
  std::shared_ptr<const ktsim::Master> master;  // dropped once the cache is full
  ImagePtr cache[kCachedPlacements];
  uint64_t aborts = 0;  // UFS_AbortCapturing calls; a waiting capture watches it change
  bool detached = false;
  std::condition_variable wake;  // captures waiting on this scanner
};
using ScannerPtr = std::shared_ptr<Scanner>;

struct Fault {
  bool active = false;
  bool raise = false;
  long fromCall = 0;
  long count = 0;
  int code = 0;
};

struct State {
  std::mutex mu;
  std::unordered_map<uintptr_t, ScannerPtr> byHandle;  // attached scanners
  std::vector<ScannerPtr> indices;  // what GetScannerNumber/GetScannerHandle report
  bool autoMode = false;
  Clock::duration autoOn{0};
  Clock::duration autoOff{0};
  long calls[KTSIM_ENTRY_COUNT] = {};
  Fault faults[KTSIM_ENTRY_COUNT];
  int delayUs[KTSIM_ENTRY_COUNT] = {};
  int initBalance = 0;
  int waiting = 0;  // captures blocked in UFS_CaptureSingleImage
  void* lastParameterHandle = nullptr;
  int lastParameter = 0;
  int lastParameterValue = 0;
  std::atomic<int> inFlight{0};  // UFS_* calls running; see UnloadSimulator
};

// Created on first use; freed when the library is unloaded while idle.
std::atomic<State*> g_state{nullptr};
// Handles count up for the life of the process and are never reused. They
// start well away from small integers so a handle mixed up with an index
// does not pass by accident.
std::atomic<uintptr_t> g_lastHandle{0x10000};

State& GetState() {
  State* state = g_state.load(std::memory_order_acquire);
  if (state != nullptr) return *state;
  State* fresh = new State;
  if (g_state.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *state;
}

uintptr_t HandleValue(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
void* HandlePointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

ScannerPtr FindLocked(State& s, const void* handle) {
  const auto it = s.byHandle.find(HandleValue(handle));
  return it == s.byHandle.end() ? nullptr : it->second;
}

Geometry ReportedLocked(const Scanner& sc) {
  if (sc.overridden) return sc.reported;
  if (sc.buffer) return {sc.buffer->width, sc.buffer->height, sc.native.resolution};
  return sc.native;
}

bool ZeroDelayLocked(const State& s) {
  return s.autoMode && s.autoOn.count() == 0 && s.autoOff.count() == 0;
}

// Whether the finger is on a scanner at `now`. In timed automatic mode also
// gives the next moment the answer changes (Clock::time_point::max() when it
// never does by itself). Zero-delay mode is the callers' business.
bool FingerOnLocked(const State& s, const Scanner& sc, Clock::time_point now,
                    Clock::time_point* change) {
  *change = Clock::time_point::max();
  if (!s.autoMode) return sc.manualFinger;
  if (s.autoOn.count() == 0) return false;
  if (s.autoOff.count() == 0) return true;
  const Clock::duration period = s.autoOn + s.autoOff;
  const Clock::duration elapsed = std::max(Clock::duration::zero(), now - sc.phaseStart);
  const Clock::duration position = elapsed % period;
  if (position < s.autoOn) {
    *change = now + (s.autoOn - position);
    return true;
  }
  *change = now + (period - position);
  return false;
}

void DetachLocked(State& s, const ScannerPtr& sc) {
  sc->detached = true;
  sc->wake.notify_all();
  s.byHandle.erase(sc->handle);
  s.indices.erase(std::remove(s.indices.begin(), s.indices.end(), sc), s.indices.end());
}

void ResetLocked(State& s) {
  for (auto& entry : s.byHandle) {
    entry.second->detached = true;
    entry.second->wake.notify_all();
  }
  s.byHandle.clear();
  s.indices.clear();
  s.autoMode = false;
  s.autoOn = s.autoOff = Clock::duration::zero();
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) {
    s.calls[e] = 0;
    s.faults[e] = Fault();
    s.delayUs[e] = 0;
  }
  s.initBalance = 0;
  s.lastParameterHandle = nullptr;
  s.lastParameter = s.lastParameterValue = 0;
}

bool ValidGeometry(int width, int height, int resolution) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && resolution > 0;
}

void* AttachLocked(State& s, const char* scannerId, int width, int height, int resolution) {
  auto sc = std::make_shared<Scanner>();
  sc->handle = g_lastHandle.fetch_add(1) + 1;
  sc->id = scannerId;
  sc->seed = ktsim::SeedOfId(sc->id);
  sc->native = {width, height, resolution};
  sc->reported = sc->native;
  sc->phaseStart = Clock::now();
  s.byHandle[sc->handle] = sc;
  s.indices.push_back(sc);
  return HandlePointer(sc->handle);
}

void SetAutoLocked(State& s, int onMs, int offMs) {
  if (onMs < 0 || offMs < 0) {
    s.autoMode = false;
  } else {
    s.autoMode = true;
    s.autoOn = std::chrono::milliseconds(onMs);
    s.autoOff = std::chrono::milliseconds(offMs);
  }
  const Clock::time_point now = Clock::now();
  for (auto& entry : s.byHandle) {
    entry.second->phaseStart = now;
    entry.second->wake.notify_all();
  }
}

// The bookkeeping that every entry point does first: count the call, note an
// injected fault, sleep the configured delay with the lock released, then
// fail or throw if a fault applies to this call.
struct Gate {
  bool proceed;
  int code;
};

Gate EnterCall(State& s, int entry) {
  long call;
  int delayUs;
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    call = ++s.calls[entry];
    delayUs = s.delayUs[entry];
    fault = s.faults[entry];
  }
  if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  const bool hit = fault.active && call >= fault.fromCall &&
                   (fault.count < 0 || call - fault.fromCall < fault.count);
  if (!hit) return {true, 0};
  if (fault.raise) {
    throw std::runtime_error(std::string("ktsim: injected exception in ") + kEntryNames[entry]);
  }
  return {false, fault.code};
}

class InFlight {
 public:
  explicit InFlight(State& s) : s_(s) { s_.inFlight.fetch_add(1); }
  ~InFlight() { s_.inFlight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  State& s_;
};

template <typename Work>
int Guarded(int entry, Work&& work) {
  State& s = GetState();
  InFlight inFlight(s);
  const Gate gate = EnterCall(s, entry);
  if (!gate.proceed) return gate.code;
  return work(s);
}

// Puts the next synthetic placement of a scanner into its capture buffer.
// Rendering happens with the lock released; the cache makes it a one-off
// per placement, after which a capture only shares a cached image.
void TakeSyntheticImage(std::unique_lock<std::mutex>& lock, const ScannerPtr& sc) {
  const int slot = static_cast<int>(sc->placements++ % kCachedPlacements);
  if (!sc->cache[slot]) {
    std::shared_ptr<const ktsim::Master> master = sc->master;
    lock.unlock();
    if (!master) {
      master =
          ktsim::BuildMaster(sc->seed, sc->native.width, sc->native.height, sc->native.resolution);
    }
    auto image = std::make_shared<Image>();
    image->width = sc->native.width;
    image->height = sc->native.height;
    image->pixels.resize(static_cast<size_t>(image->width) * image->height);
    ktsim::RenderPlacement(*master, sc->seed, slot, image->pixels.data());
    lock.lock();
    if (!sc->master) sc->master = master;
    if (!sc->cache[slot]) sc->cache[slot] = std::move(image);
    if (std::all_of(std::begin(sc->cache), std::end(sc->cache),
                    [](const ImagePtr& p) { return p != nullptr; })) {
      sc->master.reset();
    }
  }
  sc->buffer = sc->cache[slot];
}

int Capture(State& s, void* handle) {
  std::unique_lock<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return KTSIM_ERR_HANDLE;
  // Only an abort that comes while this call waits releases it.
  const uint64_t abortsAtStart = sc->aborts;
  bool counted = false;
  int result;
  for (;;) {
    if (sc->detached) {
      result = KTSIM_ERR_DETACHED;
      break;
    }
    if (sc->aborts != abortsAtStart) {
      result = KTSIM_ERR_ABORTED;
      break;
    }
    Clock::time_point change;
    if (ZeroDelayLocked(s) || FingerOnLocked(s, *sc, Clock::now(), &change)) {
      result = KTSIM_OK;
      break;
    }
    if (!counted) {
      ++s.waiting;
      counted = true;
    }
    if (change == Clock::time_point::max()) {
      sc->wake.wait(lock);
    } else {
      sc->wake.wait_until(lock, change);
    }
  }
  if (counted) --s.waiting;
  if (result != KTSIM_OK) return result;
  sc->toldValid = false;
  if (sc->fed) {
    sc->buffer = std::move(sc->fed);
    sc->fed.reset();
  } else {
    TakeSyntheticImage(lock, sc);
  }
  return KTSIM_OK;
}

void SetFault(int entry, long fromCall, long count, int code, bool raise) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  Fault& f = s.faults[entry];
  f.active = count != 0;
  f.raise = raise;
  f.fromCall = std::max(1L, fromCall);
  f.count = count < 0 ? -1 : count;
  f.code = code;
}

void ReportScenarioProblem(const std::string& problem) {
  const std::string line = "ktsim: bad scenario: " + problem +
                           "; using defaults (2 scanners, 300x400, 500 dpi, auto 500/300)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void Complain(const std::string& problem) {
  const std::string line = "ktsim: " + problem + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// A scenario's socket: a listener starts on it unless one runs already.
void ListenForScenario(const std::string& path) {
  std::string current, problem;
  if (ktsim::ListenerRunning(&current)) {
    if (current != path) {
      Complain("already listening on " + current + "; socket=" + path + " ignored");
    }
    return;
  }
  if (!ktsim::StartListener(path, &problem)) Complain(problem);
}

int LoadScenario(const char* text) {
  State& s = GetState();
  if (text == nullptr) {
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
    return 0;
  }
  ktsim::Scenario scenario;
  std::string problem;
  const bool ok = ktsim::ParseScenario(text, &scenario, &problem);
  if (!ok) ReportScenarioProblem(problem);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ResetLocked(s);
    for (const std::string& id : scenario.ids) {
      AttachLocked(s, id.c_str(), scenario.width, scenario.height, scenario.resolution);
    }
    if (scenario.autoMode) SetAutoLocked(s, scenario.autoOnMs, scenario.autoOffMs);
    s.delayUs[KTSIM_UFS_IsFingerOn] = scenario.fingerOnDelayUs;
  }
  // Outside the lock: the listener's thread takes it for every command.
  if (!scenario.socketPath.empty()) ListenForScenario(scenario.socketPath);
  return ok ? 0 : -1;
}

// At load: the scenario from the environment, if any (an empty value counts
// as none).
__attribute__((constructor)) void LoadSimulator() {
  const char* text = std::getenv("KTSIM_SCENARIO");
  if (text != nullptr && text[0] != '\0') LoadScenario(text);
}

// At unload (dlclose or exit): stop the listener and join its thread, then
// free the state, unless a call is still inside the simulator, e.g. a
// capture thread that a host left blocked at exit; then the state stays, so
// that thread finds valid memory.
__attribute__((destructor)) void UnloadSimulator() {
  ktsim::StopListener();
  State* s = g_state.load(std::memory_order_acquire);
  if (s == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->waiting > 0 || s->inFlight.load() > 0) return;
    ResetLocked(*s);
  }
  g_state.store(nullptr, std::memory_order_release);
  delete s;
}

}  // namespace

ktsim::SimView ktsim::Snapshot() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  SimView view;
  view.autoMode = s.autoMode;
  view.autoOnMs =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(s.autoOn).count());
  view.autoOffMs =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(s.autoOff).count());
  const Clock::time_point now = Clock::now();
  std::unordered_set<uintptr_t> listed;
  for (const ScannerPtr& sc : s.indices) {
    // A scanner at a second index (ktsim_duplicate) is listed once.
    if (!listed.insert(sc->handle).second) continue;
    Clock::time_point change;
    ScannerView v;
    v.id = sc->id;
    v.width = sc->native.width;
    v.height = sc->native.height;
    v.resolution = sc->native.resolution;
    v.fingerOn = !ZeroDelayLocked(s) && FingerOnLocked(s, *sc, now, &change);
    v.fed = sc->fed != nullptr;
    view.scanners.push_back(std::move(v));
  }
  return view;
}

// ---------------------------------------------------------------------------
// Vendor entry points.

extern "C" {

int UFS_Init(void) {
  return Guarded(KTSIM_UFS_Init, [](State& s) -> int {
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.initBalance;
    return KTSIM_OK;
  });
}

int UFS_Uninit(void) {
  return Guarded(KTSIM_UFS_Uninit, [](State& s) -> int {
    std::lock_guard<std::mutex> lock(s.mu);
    --s.initBalance;
    return KTSIM_OK;
  });
}

int UFS_GetScannerNumber(int* count) {
  return Guarded(KTSIM_UFS_GetScannerNumber, [&](State& s) -> int {
    if (count == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    *count = static_cast<int>(s.indices.size());
    return KTSIM_OK;
  });
}

int UFS_GetScannerHandle(int index, void** handle) {
  return Guarded(KTSIM_UFS_GetScannerHandle, [&](State& s) -> int {
    if (handle == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    if (index < 0 || static_cast<size_t>(index) >= s.indices.size()) return KTSIM_ERR_ARGUMENT;
    *handle = HandlePointer(s.indices[static_cast<size_t>(index)]->handle);
    return KTSIM_OK;
  });
}

int UFS_GetScannerID(void* handle, char* id40) {
  return Guarded(KTSIM_UFS_GetScannerID, [&](State& s) -> int {
    if (id40 == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = FindLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    // Up to 39 characters fit with their NUL; a longer ID fills all 40 bytes
    // and has none, as a misbehaving SDK would.
    const size_t n = sc->id.size();
    std::memcpy(id40, sc->id.c_str(), n < 40 ? n + 1 : 40);
    return KTSIM_OK;
  });
}

int UFS_SetParameter(void* handle, int param, void* value) {
  return Guarded(KTSIM_UFS_SetParameter, [&](State& s) -> int {
    if (value == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    s.lastParameterHandle = handle;
    s.lastParameter = param;
    s.lastParameterValue = *static_cast<const int*>(value);
    return FindLocked(s, handle) ? KTSIM_OK : KTSIM_ERR_HANDLE;
  });
}

int UFS_CaptureSingleImage(void* handle) {
  return Guarded(KTSIM_UFS_CaptureSingleImage, [&](State& s) -> int { return Capture(s, handle); });
}

#ifndef KTSIM_PARTIAL
int UFS_GetCaptureImageBufferInfo(void* handle, int* width, int* height, int* resolution) {
  return Guarded(KTSIM_UFS_GetCaptureImageBufferInfo, [&](State& s) -> int {
    if (width == nullptr || height == nullptr || resolution == nullptr) {
      return KTSIM_ERR_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = FindLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    const Geometry g = ReportedLocked(*sc);
    *width = g.width;
    *height = g.height;
    *resolution = g.resolution;
    if (sc->buffer) {
      sc->told = g;
      sc->toldValid = true;
    }
    return KTSIM_OK;
  });
}
#endif

int UFS_GetCaptureImageBuffer(void* handle, unsigned char* buffer) {
  return Guarded(KTSIM_UFS_GetCaptureImageBuffer, [&](State& s) -> int {
    if (buffer == nullptr) return KTSIM_ERR_ARGUMENT;
    ImagePtr image;
    Geometry g;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      const ScannerPtr sc = FindLocked(s, handle);
      if (!sc) return KTSIM_ERR_HANDLE;
      if (!sc->buffer) return KTSIM_ERR_NO_IMAGE;
      image = sc->buffer;
      g = sc->toldValid ? sc->told : ReportedLocked(*sc);
    }
    // The caller sized its buffer by the reported geometry: write the part of
    // the image that fits it, row by row at the reported width, and nothing
    // when that size is not positive or overflows an int.
    if (g.width <= 0 || g.height <= 0 ||
        static_cast<long long>(g.width) * g.height > static_cast<long long>(INT_MAX)) {
      return KTSIM_ERR_NO_IMAGE;
    }
    const int rows = std::min(g.height, image->height);
    const size_t cols = static_cast<size_t>(std::min(g.width, image->width));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(buffer + static_cast<size_t>(y) * g.width,
                  image->pixels.data() + static_cast<size_t>(y) * image->width, cols);
    }
    return KTSIM_OK;
  });
}

#ifndef KTSIM_PARTIAL
int UFS_IsFingerOn(void* handle, int* fingerOn) {
  return Guarded(KTSIM_UFS_IsFingerOn, [&](State& s) -> int {
    if (fingerOn == nullptr) return KTSIM_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = FindLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    Clock::time_point change;
    const bool on = !ZeroDelayLocked(s) && FingerOnLocked(s, *sc, Clock::now(), &change);
    *fingerOn = on ? 1 : 0;
    return KTSIM_OK;
  });
}
#endif

int UFS_ClearCaptureImageBuffer(void* handle) {
  return Guarded(KTSIM_UFS_ClearCaptureImageBuffer, [&](State& s) -> int {
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = FindLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    sc->buffer.reset();
    sc->toldValid = false;
    return KTSIM_OK;
  });
}

int UFS_AbortCapturing(void* handle) {
  return Guarded(KTSIM_UFS_AbortCapturing, [&](State& s) -> int {
    std::lock_guard<std::mutex> lock(s.mu);
    const ScannerPtr sc = FindLocked(s, handle);
    if (!sc) return KTSIM_ERR_HANDLE;
    ++sc->aborts;
    sc->wake.notify_all();
    return KTSIM_OK;
  });
}

// ---------------------------------------------------------------------------
// Control API.

const char* ktsim_entry_name(int entry) {
  return entry >= 0 && entry < KTSIM_ENTRY_COUNT ? kEntryNames[entry] : nullptr;
}

void ktsim_reset(void) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  ResetLocked(s);
}

KtSimHandle ktsim_attach(const char* scannerId, int width, int height, int resolution) {
  if (scannerId == nullptr || !ValidGeometry(width, height, resolution)) return nullptr;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return AttachLocked(s, scannerId, width, height, resolution);
}

int ktsim_detach(KtSimHandle handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return -1;
  DetachLocked(s, sc);
  return 0;
}

int ktsim_duplicate(KtSimHandle handle) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return -1;
  s.indices.push_back(sc);
  return 0;
}

int ktsim_scanner_count(void) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<int>(s.indices.size());
}

KtSimHandle ktsim_find(const char* scannerId) {
  if (scannerId == nullptr) return nullptr;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const ScannerPtr& sc : s.indices) {
    if (sc->id == scannerId) return HandlePointer(sc->handle);
  }
  return nullptr;
}

int ktsim_set_finger(KtSimHandle handle, int on) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return -1;
  sc->manualFinger = on != 0;
  sc->wake.notify_all();
  return 0;
}

void ktsim_set_auto(int onMs, int offMs) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  SetAutoLocked(s, onMs, offMs);
}

int ktsim_override_info(KtSimHandle handle, int width, int height, int resolution) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return -1;
  sc->reported = {width, height, resolution};
  sc->overridden = width != sc->native.width || height != sc->native.height ||
                   resolution != sc->native.resolution;
  return 0;
}

int ktsim_feed_image(KtSimHandle handle, const unsigned char* pixels, int width, int height) {
  if (pixels == nullptr || !ValidGeometry(width, height, 1)) return -1;
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = FindLocked(s, handle);
  if (!sc) return -1;
  sc->fed = std::move(image);
  return 0;
}

void ktsim_fail(int entry, long fromCall, long count, int code) {
  SetFault(entry, fromCall, count, code, false);
}

void ktsim_throw(int entry, long fromCall, long count) {
  SetFault(entry, fromCall, count, 0, true);
}

void ktsim_clear_failures(void) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  for (Fault& f : s.faults) f = Fault();
}

void ktsim_set_delay_us(int entry, int microseconds) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.delayUs[entry] = std::max(0, microseconds);
}

long ktsim_calls(int entry) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return 0;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls[entry];
}

KtSimHandle ktsim_last_parameter(int* parameter, int* value) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (parameter != nullptr) *parameter = s.lastParameter;
  if (value != nullptr) *value = s.lastParameterValue;
  return s.lastParameterHandle;
}

int ktsim_init_balance(void) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.initBalance;
}

int ktsim_waiting_captures(void) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.waiting;
}

void ktsim_render(const char* scannerId, int placement, int width, int height, unsigned char* out) {
  if (out == nullptr || !ValidGeometry(width, height, 1)) return;
  const uint64_t seed = ktsim::SeedOfId(scannerId != nullptr ? scannerId : "");
  const auto master = ktsim::BuildMaster(seed, width, height, 500);
  ktsim::RenderPlacement(*master, seed, placement, out);
}

int ktsim_load_scenario(const char* scenario) { return LoadScenario(scenario); }

int ktsim_listen(const char* path) {
  std::string problem;
  if (path == nullptr) {
    Complain("ktsim_listen needs a path");
    return -1;
  }
  if (!ktsim::StartListener(path, &problem)) {
    Complain(problem);
    return -1;
  }
  return 0;
}

void ktsim_stop_listening(void) { ktsim::StopListener(); }

}  // extern "C"
