// ufs_api.h - the vendor entry points as the simulator defines them, declared
// from KT_VENDOR_API.
//
// For the simulator's own sources and tests. The plug-in does not include
// this: it looks the entry points up by name at run time. The partial
// variant of the library leaves UFS_GetCaptureImageBufferInfo and
// UFS_IsFingerOn out (optional_entry_points.cpp), standing for an SDK build
// that lacks them.
#ifndef KTSIM_UFS_API_H
#define KTSIM_UFS_API_H

#include "scanner/UFScannerApi.h"

// The entry points' calling convention: the C default (cdecl), or stdcall
// (the callee pops its arguments) in the 32-bit Windows variant that stands
// for a vendor SDK built that way (KTSIM_UFS_STDCALL=1). The definitions
// take it from these declarations.
#if KTSIM_UFS_STDCALL
#define KTSIM_UFS_CALL __attribute__((stdcall))
#else
#define KTSIM_UFS_CALL
#endif

extern "C" {
using kt::HUFScanner;
#define KT_SIM_DECLARE_ENTRY(Function, Name, Result, Parameters, Arguments) \
  Result KTSIM_UFS_CALL Function Parameters;
KT_VENDOR_API(KT_SIM_DECLARE_ENTRY)
#undef KT_SIM_DECLARE_ENTRY
}

#endif  // KTSIM_UFS_API_H
