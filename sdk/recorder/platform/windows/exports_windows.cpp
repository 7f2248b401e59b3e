// exports_windows.cpp - the twelve UFS_* exports on Windows.
//
// A DLL's export table is fixed when it is linked, and Windows has nothing
// like an indirect function that could hide a name the target lacks: all
// twelve are exported (UFScannerC.def). A call of one the target lacks is
// not forwarded and not recorded and returns 0, what the plug-in's binder
// makes of an entry point the SDK lacks; meta.json's entryPoints lists the
// ones the target has.
#include "recorder/entry_points.h"
#include "recording/format.h"

using kt::HUFScanner;
#define KT_REC_ENTRY(Function, Name, Result, Parameters, Arguments) \
  extern "C" Result Function Parameters {                           \
    if (!ktrec::targetHas(ktrec::entry::k##Name)) return Result();  \
    return ktrec::rec##Name Arguments;                              \
  }
KT_VENDOR_API(KT_REC_ENTRY)
#undef KT_REC_ENTRY
