// lifecycle.cpp - scenarios applied to the state, and what happens when the
// library is loaded and unloaded (see lifecycle.h).
#include "lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "listener.h"
#include "replay.h"
#include "scenario.h"
#include "state.h"

namespace ktsim {

namespace {

void reportScenarioProblem(const std::string& problem) {
  const std::string line = "ktsim: bad scenario: " + problem +
                           "; using defaults (2 scanners, 300x400, 500 dpi, auto 500/300)\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// A scenario's socket: a listener starts on it unless one runs already.
void listenForScenario(const std::string& path) {
  std::string current;
  if (listenerRunning(&current)) {
    if (current != path) {
      complain("already listening on " + current + "; socket=" + path + " ignored");
    }
    return;
  }
  const ktcap::Status started = startListener(path);
  if (!started.ok()) complain(started.message());
}

// At load: the scenario from the environment, if any (an empty value counts
// as none).
__attribute__((constructor)) void loadSimulator() {
  const char* text = std::getenv("KTSIM_SCENARIO");
  if (text != nullptr && text[0] != '\0') loadScenario(text);
}

// At unload (dlclose or exit): stop the listener and join its thread, then
// free the state, unless a call is still inside the simulator, e.g. a
// capture thread that a host left blocked at exit, or a host thread that
// calls on while the process exits; then the state stays, so that thread
// finds valid memory (see InFlight in gate.h). The state's lock is only
// tried: held, a call is inside, or was, on Windows, where ExitProcess ends
// the other threads first and one may have ended holding it, so that a
// wait for the lock would never end.
__attribute__((destructor)) void unloadSimulator() {
  stopListener();
  State* s = takeState();
  if (s == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(s->mu, std::try_to_lock);
    if (!lock.owns_lock() || s->waiting > 0 || gCallsInFlight.load() > 0) {
      abandonState(s);
      return;
    }
    resetLocked(*s);
  }
  delete s;
}

}  // namespace

void complain(const std::string& problem) {
  const std::string line = "ktsim: " + problem + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

int loadScenario(const char* text) {
  State& s = getState();
  if (text == nullptr) {
    std::lock_guard<std::mutex> lock(s.mu);
    resetLocked(s);
    return 0;
  }
  Scenario scenario;
  const ktcap::Status parsed = parseScenario(text, &scenario);
  const bool ok = parsed.ok();
  if (!ok) reportScenarioProblem(parsed.message());
  // Read before the lock is taken: a big recording takes a while.
  std::shared_ptr<Replay> replay;
  if (!scenario.replayPath.empty()) replay = loadReplay(scenario.replayPath, scenario.replaySpeed);
  const bool replayOk = scenario.replayPath.empty() || replay != nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    resetLocked(s);
    s.replay = std::move(replay);
    for (size_t i = 0; i < scenario.ids.size(); ++i) {
      void* handle = attachLocked(s, scenario.ids[i].c_str(), scenario.width, scenario.height,
                                  scenario.resolution);
      const size_t turn = scenario.prints.size() == 1 ? 0 : i;
      const ScannerPtr sc = findLocked(s, handle);
      if (sc && turn < scenario.prints.size()) parsePrintKinds(scenario.prints[turn], &sc->prints);
    }
    if (scenario.autoMode) setAutoLocked(s, scenario.autoOnMs, scenario.autoOffMs);
    s.delayUs[KTSIM_UFS_IsFingerOn] = scenario.fingerOnDelayUs;
    s.captureWaitDelay = std::chrono::microseconds(scenario.captureWaitDelayUs);
  }
  // Outside the lock: the listener's thread takes it for every command.
  if (!scenario.socketPath.empty()) listenForScenario(scenario.socketPath);
  return ok && replayOk ? 0 : -1;
}

}  // namespace ktsim
