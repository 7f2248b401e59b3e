// capture.h - the simulated UFS_CaptureSingleImage: waiting for a finger on
// one scanner, being released by an abort or a detach, and filling the
// scanner's capture buffer with a fed or a synthetic image.
#ifndef KTSIM_CAPTURE_H
#define KTSIM_CAPTURE_H

#include "state.h"

namespace ktsim {

// Runs the capture wait delay first, if one is set (an abort in it is lost).
// Blocks until the finger is on the scanner (at once in zero-delay mode),
// then puts the next image into its capture buffer and returns KTSIM_OK.
// Returns KTSIM_ERR_ABORTED for an abort that comes while it waits,
// KTSIM_ERR_DETACHED when the scanner goes, KTSIM_ERR_HANDLE for an unknown
// handle. Takes s.mu itself.
int capture(State& s, void* handle);

}  // namespace ktsim

#endif  // KTSIM_CAPTURE_H
