// entry_points.h - the recording functions of the twelve entry points
// (entry_points.cpp), which each system's exports make the library's UFS_*
// names (platform/posix/exports_posix.cpp, platform/windows/exports_windows.cpp).
#ifndef KT_RECORDER_ENTRY_POINTS_H
#define KT_RECORDER_ENTRY_POINTS_H

#include "scanner/UFScannerApi.h"

namespace ktrec {

using kt::HUFScanner;

// recInit(), recUninit(), ...: forward to the target and record the call.
// Only to be called when targetHas() that entry point.
#define KT_REC_DECLARE(Function, Name, Result, Parameters, Arguments) Result rec##Name Parameters;
KT_VENDOR_API(KT_REC_DECLARE)
#undef KT_REC_DECLARE

// Whether the target has the entry point at `entry` (ktrec::entry::kInit,
// ...). Settled before the library's loading returns.
bool targetHas(int entry);

}  // namespace ktrec

#endif  // KT_RECORDER_ENTRY_POINTS_H
