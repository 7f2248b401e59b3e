// sim_view.h - a read-only view of the simulator's state for the control
// socket's `list`, `captures`, `auto` and `finger` commands. Implemented in
// control.cpp; not exported.
#ifndef KTSIM_SIM_VIEW_H
#define KTSIM_SIM_VIEW_H

#include <string>
#include <vector>

namespace ktsim {

struct ScannerView {
  std::string id;
  int width = 0;  // the size and resolution given at attach
  int height = 0;
  int resolution = 0;
  bool fingerOn = false;    // what UFS_IsFingerOn reports now
  bool fed = false;         // an image waits for the next capture
  long captureCalls = 0;    // UFS_CaptureSingleImage calls since attach
  int capturesWaiting = 0;  // of those, blocked for a finger now
};

struct SimView {
  bool autoMode = false;
  int autoOnMs = 0;
  int autoOffMs = 0;
  std::vector<ScannerView> scanners;  // attached scanners in index order, each once
};

SimView snapshot();

}  // namespace ktsim

#endif  // KTSIM_SIM_VIEW_H
