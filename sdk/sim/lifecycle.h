// lifecycle.h - applying a scenario, and the library's load and unload: the
// scenario from KTSIM_SCENARIO at load; the listener stopped and the state
// freed (when no call is inside) at unload.
#ifndef KTSIM_LIFECYCLE_H
#define KTSIM_LIFECYCLE_H

#include <string>

namespace ktsim {

// ktsim_load_scenario: resets, then applies `text` (null: only the reset).
// Returns 0, or -1 after one line on stderr for a malformed scenario, whose
// defaults then apply, or for a recording to replay that cannot be read,
// which leaves the world empty.
int loadScenario(const char* text);

// Writes "ktsim: <problem>" as one line to stderr.
void complain(const std::string& problem);

}  // namespace ktsim

#endif  // KTSIM_LIFECYCLE_H
