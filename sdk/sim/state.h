// state.h - the simulator's state: the attached scanners, the finger modes,
// the counters and injected faults, all guarded by one mutex, and the helpers
// that read or change it with that mutex held (the ...Locked functions).
//
// One State lives per loaded copy of the library, created on first use and
// freed when the library is unloaded while no call is inside it
// (lifecycle.cpp). Handles count up for the life of the process and are
// never reused.
#ifndef KTSIM_STATE_H
#define KTSIM_STATE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/image/gray_image.h"
#include "ktsim.h"
#include "render.h"

namespace ktsim {

class Replay;

using Clock = std::chrono::steady_clock;

// Synthetic placements kept per scanner; captures cycle through them.
constexpr int kCachedPlacements = 4;

using ImagePtr = std::shared_ptr<const ktimg::GrayImage>;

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
  ImagePtr fed;                          // delivered by the next capture
  long placements = 0;                   // synthetic captures taken
  std::shared_ptr<const Master> master;  // dropped once the cache is full
  ImagePtr cache[kCachedPlacements];
  PrintKind cacheKind[kCachedPlacements] = {};  // how each cached placement went
  // How its synthetic placements go, in turn (see ktsim_set_prints); empty
  // for good ones only.
  std::vector<PrintKind> prints;
  uint64_t aborts = 0;      // UFS_AbortCapturing calls; a waiting capture watches it change
  int entering = 0;         // captures in their wait delay, not yet waiting
  long captureCalls = 0;    // UFS_CaptureSingleImage calls on this scanner
  int capturesWaiting = 0;  // of those, blocked for a finger now
  bool detached = false;
  std::condition_variable wake;  // captures waiting on this scanner
  // Bumped by every abort, detach and reset, read without the lock: a
  // capture rendering its image (the lock released) gives up when it
  // changes, so a stop never waits for a large render.
  std::atomic<uint64_t> stops{0};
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
  // Guarded by mu.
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
  // How long a capture call runs before it starts to wait for the finger;
  // an abort in that time is lost.
  Clock::duration captureWaitDelay{0};
  long lostAborts = 0;  // aborts that came while a capture was in that delay
  void* lastParameterHandle = nullptr;
  int lastParameter = 0;
  int lastParameterValue = 0;
  // A recorded world played back instead of the attached scanners
  // (scenario key replay=DIR); null when none.
  std::shared_ptr<Replay> replay;
};

// UFS_* calls running now, in every state (see unloadSimulator). Atomic, no
// lock; a global without a destructor, so that a call that comes while the
// library is being unloaded at exit still finds it.
extern std::atomic<int> gCallsInFlight;

// The state of this copy of the library, created on first use.
State& getState();
// The replay the entry points play, or null; takes s.mu for the moment.
std::shared_ptr<Replay> replayOf(State& s);
// For the unload: takes the state away (the next getState makes a fresh
// one) and returns it, or null when there was none.
State* takeState();
// Keeps a state that a call may still use reachable, never freed.
void abandonState(State* state);

inline uintptr_t handleValue(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
inline void* handlePointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Image sizes and resolutions that attach and feed accept.
bool validGeometry(int width, int height, int resolution);

// The helpers below want s.mu held.
ScannerPtr findLocked(State& s, const void* handle);
// What UFS_GetCaptureImageBufferInfo reports now.
Geometry reportedLocked(const Scanner& sc);
bool zeroDelayLocked(const State& s);
// Whether the finger is on a scanner at `now`. In timed automatic mode also
// gives the next moment the answer changes (Clock::time_point::max() when it
// never does by itself). Zero-delay mode is the callers' business.
bool fingerOnLocked(const State& s, const Scanner& sc, Clock::time_point now,
                    Clock::time_point* change);
void* attachLocked(State& s, const char* scannerId, int width, int height, int resolution);
void detachLocked(State& s, const ScannerPtr& sc);
void setAutoLocked(State& s, int onMs, int offMs);
// Every scanner detached (waiting captures released), manual mode, no
// faults, no delays, counters zero.
void resetLocked(State& s);

}  // namespace ktsim

#endif  // KTSIM_STATE_H
