// control.cpp - the ktsim_* control API (ktsim.h) that tests, tools and the
// control socket use, and the read-only view of the state for the socket's
// commands (sim_view.h). Every function takes the state's lock itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "exported.h"
#include "gate.h"
#include "lifecycle.h"
#include "listener.h"
#include "replay.h"
#include "scanner/VendorEntryPoints.h"
#include "scenario.h"
#include "sim_view.h"
#include "state.h"

using ktsim::Clock;
using ktsim::findLocked;
using ktsim::getState;
using ktsim::ScannerPtr;
using ktsim::State;

ktsim::SimView ktsim::snapshot() {
  State& s = getState();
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
    v.fingerOn = !zeroDelayLocked(s) && fingerOnLocked(s, *sc, now, &change);
    v.fed = sc->fed != nullptr;
    v.captureCalls = sc->captureCalls;
    v.capturesWaiting = sc->capturesWaiting;
    view.scanners.push_back(std::move(v));
  }
  return view;
}

extern "C" {

const char* ktsim_entry_name(int entry) {
  return entry >= 0 && entry < KTSIM_ENTRY_COUNT ? kt::kVendorEntryNames[entry] : nullptr;
}

void ktsim_reset(void) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  resetLocked(s);
}

KtSimHandle ktsim_attach(const char* scannerId, int width, int height, int resolution) {
  if (scannerId == nullptr || !ktsim::validGeometry(width, height, resolution)) return nullptr;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  return attachLocked(s, scannerId, width, height, resolution);
}

int ktsim_detach(KtSimHandle handle) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  detachLocked(s, sc);
  return 0;
}

int ktsim_duplicate(KtSimHandle handle) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  s.indices.push_back(sc);
  return 0;
}

int ktsim_scanner_count(void) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<int>(s.indices.size());
}

KtSimHandle ktsim_find(const char* scannerId) {
  if (scannerId == nullptr) return nullptr;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const ScannerPtr& sc : s.indices) {
    if (sc->id == scannerId) return ktsim::handlePointer(sc->handle);
  }
  return nullptr;
}

int ktsim_set_finger(KtSimHandle handle, int on) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  sc->manualFinger = on != 0;
  sc->wake.notify_all();
  return 0;
}

int ktsim_set_prints(KtSimHandle handle, const char* kinds) {
  std::vector<ktsim::PrintKind> prints;
  if (kinds == nullptr || !ktsim::parsePrintKinds(kinds, &prints)) return -1;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  sc->prints = std::move(prints);
  return 0;
}

void ktsim_set_auto(int onMs, int offMs) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  setAutoLocked(s, onMs, offMs);
}

int ktsim_override_info(KtSimHandle handle, int width, int height, int resolution) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  sc->reported = {width, height, resolution};
  sc->overridden = width != sc->native.width || height != sc->native.height ||
                   resolution != sc->native.resolution;
  return 0;
}

int ktsim_feed_image(KtSimHandle handle, const unsigned char* pixels, int width, int height) {
  if (pixels == nullptr || !ktsim::validGeometry(width, height, 1)) return -1;
  auto image = std::make_shared<ktimg::GrayImage>();
  image->width = width;
  image->height = height;
  image->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  const ScannerPtr sc = findLocked(s, handle);
  if (!sc) return -1;
  sc->fed = std::move(image);
  return 0;
}

void ktsim_fail(int entry, long fromCall, long count, int code) {
  ktsim::setFault(entry, fromCall, count, code, false);
}

void ktsim_throw(int entry, long fromCall, long count) {
  ktsim::setFault(entry, fromCall, count, 0, true);
}

void ktsim_clear_failures(void) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  for (ktsim::Fault& f : s.faults) f = ktsim::Fault();
}

void ktsim_set_delay_us(int entry, int microseconds) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.delayUs[entry] = std::max(0, microseconds);
}

long ktsim_calls(int entry) {
  if (entry < 0 || entry >= KTSIM_ENTRY_COUNT) return 0;
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls[entry];
}

KtSimHandle ktsim_last_parameter(int* parameter, int* value) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (parameter != nullptr) *parameter = s.lastParameter;
  if (value != nullptr) *value = s.lastParameterValue;
  return s.lastParameterHandle;
}

int ktsim_init_balance(void) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.initBalance;
}

void ktsim_set_capture_wait_delay_us(int microseconds) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.captureWaitDelay = std::chrono::microseconds(std::max(0, microseconds));
}

long ktsim_lost_aborts(void) {
  State& s = getState();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.lostAborts;
}

int ktsim_waiting_captures(void) {
  State& s = getState();
  // In a replay the recorded world's captures are the ones that wait.
  if (const auto replay = ktsim::replayOf(s)) return replay->waitingCaptures();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.waiting;
}

void ktsim_render(const char* scannerId, int placement, int width, int height, unsigned char* out) {
  if (out == nullptr || !ktsim::validGeometry(width, height, 1)) return;
  const uint64_t seed = ktsim::seedOfId(scannerId != nullptr ? scannerId : "");
  const auto master = ktsim::buildMaster(seed, width, height, 500);
  ktsim::renderPlacement(*master, seed, placement, out);
}

int ktsim_render_print(const char* scannerId, int placement, int width, int height,
                       const char* kind, unsigned char* out) {
  ktsim::PrintKind printKind = ktsim::PrintKind::Good;
  if (out == nullptr || kind == nullptr || !ktsim::parsePrintKind(kind, &printKind) ||
      !ktsim::validGeometry(width, height, 1)) {
    return -1;
  }
  const uint64_t seed = ktsim::seedOfId(scannerId != nullptr ? scannerId : "");
  const auto master = ktsim::buildMaster(seed, width, height, 500);
  ktsim::renderPlacement(*master, seed, placement, out, printKind);
  return 0;
}

int ktsim_load_scenario(const char* scenario) { return ktsim::loadScenario(scenario); }

int ktsim_check_scenario(const char* scenario, char* problem, int size) {
  std::string reason = "no scenario";
  if (scenario != nullptr) {
    ktsim::Scenario parsed;
    const ktcap::Status status = ktsim::parseScenario(scenario, &parsed);
    if (status.ok()) return 0;
    reason = status.message();
  }
  if (problem != nullptr && size > 0) {
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = reason.size() < room ? reason.size() : room;
    std::memcpy(problem, reason.data(), n);
    problem[n] = '\0';
  }
  return -1;
}

int ktsim_listen(const char* path) {
  if (path == nullptr) {
    ktsim::complain("ktsim_listen needs a path");
    return -1;
  }
  const ktcap::Status started = ktsim::startListener(path);
  if (!started.ok()) {
    ktsim::complain(started.message());
    return -1;
  }
  return 0;
}

void ktsim_stop_listening(void) { ktsim::stopListener(); }

}  // extern "C"
