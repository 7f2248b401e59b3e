// replay_unavailable.cpp - replay where the simulator has no recording
// reader (the Windows build): a scenario's replay=DIR fails with a plain
// reason and the simulated world stays empty, as for a bad recording.
// No Replay is ever made, so its operations are never reached.
#include <cstdio>

#include "replay.h"

namespace ktsim {

struct Replay::World {};

Replay::~Replay() = default;

int Replay::init() { return -1; }
int Replay::uninit() { return -1; }
int Replay::getScannerNumber(int*) { return -1; }
int Replay::getScannerHandle(int, void**) { return -1; }
int Replay::getScannerId(void*, char*) { return -1; }
int Replay::setParameter(void*, int, void*) { return -1; }
int Replay::captureSingleImage(void*) { return -1; }
int Replay::getCaptureImageBufferInfo(void*, int*, int*, int*) { return -1; }
int Replay::getCaptureImageBuffer(void*, unsigned char*) { return -1; }
int Replay::isFingerOn(void*, int*) { return -1; }
int Replay::clearCaptureImageBuffer(void*) { return -1; }
int Replay::abortCapturing(void*) { return -1; }
int Replay::waitingCaptures() { return 0; }
void Replay::end() {}

std::shared_ptr<Replay> loadReplay(const std::string& dir, int) {
  std::fprintf(stderr,
               "ktsim: cannot replay %s: recordings are not replayed in the Windows build\n",
               dir.c_str());
  return nullptr;
}

}  // namespace ktsim
