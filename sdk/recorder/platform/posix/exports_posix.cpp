// exports_posix.cpp - the twelve UFS_* exports as GNU indirect functions.
//
// The loader asks an export's resolver for its address whenever the name is
// looked up (dlsym): the resolver gives the recording function when the
// target has that entry point and null when it does not, so a lookup by name
// finds nothing, as it would in the target. The resolvers only read what the
// library's constructor stored, which runs before dlopen returns.
#include "recorder/entry_points.h"
#include "recording/format.h"

using kt::HUFScanner;
#define KT_REC_ENTRY(Function, Name, Result, Parameters, Arguments)                               \
  extern "C" __attribute__((visibility("hidden"), no_sanitize("address", "thread", "undefined"))) \
  kt::Function##Fn ktrec_resolve_##Function() {                                                   \
    return ktrec::targetHas(ktrec::entry::k##Name) ? &ktrec::rec##Name : nullptr;                 \
  }                                                                                               \
  extern "C" __attribute__((visibility("default"))) Result Function Parameters                    \
      __attribute__((ifunc("ktrec_resolve_" #Function)));
KT_VENDOR_API(KT_REC_ENTRY)
#undef KT_REC_ENTRY
