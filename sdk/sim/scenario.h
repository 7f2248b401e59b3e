// scenario.h - parsing of the simulator's scenario strings (format in
// sdk/sim/README.md).
#ifndef KTSIM_SCENARIO_H
#define KTSIM_SCENARIO_H

#include <string>
#include <vector>

#include "common/Status.h"

namespace ktsim {

// What a scenario sets up. The member defaults are what applies to keys that
// a scenario leaves out, and to every key when a scenario is malformed.
struct Scenario {
  std::vector<std::string> ids{"KTSIM-000001", "KTSIM-000002"};  // one per scanner
  int width = 300;
  int height = 400;
  int resolution = 500;
  bool autoMode = true;
  int autoOnMs = 500;
  int autoOffMs = 300;
  int fingerOnDelayUs = 1000;
  int captureWaitDelayUs = 0;  // see ktsim_set_capture_wait_delay_us
  // How each scanner's placements go ("faint/good"; see ktsim_set_prints),
  // in the order of `ids`; one item applies to every scanner; empty for
  // good prints.
  std::vector<std::string> prints;
  std::string socketPath;  // a control socket to listen on; empty for none
  // A recording to play back instead of attached scanners (replay.h);
  // empty for none. Then `ids` is empty.
  std::string replayPath;
  int replaySpeed = 1;  // recorded time per real time
};

// Parses `text` into `out`. On a malformed string leaves the defaults in
// `out` and returns an error that describes the first problem.
ktcap::Status parseScenario(const std::string& text, Scenario* out);

}  // namespace ktsim

#endif  // KTSIM_SCENARIO_H
