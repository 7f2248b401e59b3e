// listener_unavailable.cpp - the control socket where the simulator has
// none (the Windows build): asking for it fails with a plain reason, and
// nothing listens.
#include "listener.h"

namespace ktsim {

ktcap::Status startListener(const std::string&) {
  return ktcap::Status::error("the control socket is not offered in the Windows build");
}

void stopListener() {}

bool listenerRunning(std::string*) { return false; }

}  // namespace ktsim
