// listener_unavailable.cpp - the control socket where the simulator has
// none (the Windows build): asking for it fails with a plain reason, and
// nothing listens.
#include "listener.h"

namespace ktsim {

bool startListener(const std::string&, std::string* problem) {
  *problem = "the control socket is not offered in the Windows build";
  return false;
}

void stopListener() {}

bool listenerRunning(std::string*) { return false; }

}  // namespace ktsim
