// listener.h - the control socket: a Unix domain stream socket served by a
// thread of the simulator's own (protocol in commands.h, sdk/sim/README.md).
#ifndef KTSIM_LISTENER_H
#define KTSIM_LISTENER_H

#include <string>

#include "common/Status.h"

namespace ktsim {

// Creates the socket at `path` (owner-only) and starts serving it. An error
// with a one-line reason when a listener already runs, the path exists and
// is not a stale socket, or the socket cannot be made.
ktcap::Status startListener(const std::string& path);

// Stops the listener, if one runs: wakes and joins its thread, closes every
// connection and removes the socket file, if it is still the one created.
// Must not be called from the listener's own thread (no command does).
void stopListener();

// Whether a listener runs; if so, its path goes to *path.
bool listenerRunning(std::string* path);

}  // namespace ktsim

#endif  // KTSIM_LISTENER_H
