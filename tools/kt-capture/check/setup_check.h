// setup_check.h - kt-capture --check: is this machine ready to capture?
// One line per item (check_report.h): the plug-in; which UFScannerC.dll its
// open by name would get and why; the scanner maker's USB devices and the
// udev rule; then, through the plug-in, initialize, its first look at the
// scanners, the sensors found and finalize. On Windows (setup_check_windows.cpp)
// the plug-in and where a load of UFScannerC.dll by name looks.
#ifndef KT_TOOLS_SETUP_CHECK_H
#define KT_TOOLS_SETUP_CHECK_H

#include "session/options.h"

namespace ktcap {

// Runs the check with the tool's options (--plugin, --vendor, --scenario).
// Returns 0 when nothing failed, so a capture could start; 1
// otherwise; 128 + the signal when SIGINT or SIGTERM ended it.
int runSetupCheck(const Options& options);

}  // namespace ktcap

#endif  // KT_TOOLS_SETUP_CHECK_H
