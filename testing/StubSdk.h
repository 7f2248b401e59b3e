// StubSdk.h - the exports of a stand-in scanner SDK for the tests,
// made from KT_VENDOR_API. The stub defines a struct StubBehaviour derived
// from stub::FailingSdk, with a static function for each entry point that
// does something (Init for UFS_Init, ...); every other entry point returns
// stub::kStubFailure. KT_STUB_EXPORTS() then defines every UFS_* export,
// each calling StubBehaviour's function of its name with its arguments.
#ifndef KT_TESTING_STUBSDK_H
#define KT_TESTING_STUBSDK_H

#include "scanner/UFScannerApi.h"

using kt::HUFScanner;

namespace stub {

constexpr int kStubFailure = -1;

struct FailingSdk {
#define KT_STUB_FAILING(Function, Name, Result, Parameters, Arguments) \
  template <typename... Args>                                          \
  static Result Name(Args...) {                                        \
    return kStubFailure;                                               \
  }
  KT_VENDOR_API(KT_STUB_FAILING)
#undef KT_STUB_FAILING
};

}  // namespace stub

#define KT_STUB_EXPORT_ONE(Function, Name, Result, Parameters, Arguments)        \
  extern "C" __attribute__((visibility("default"))) Result Function Parameters { \
    return StubBehaviour::Name Arguments;                                        \
  }
#define KT_STUB_EXPORTS() KT_VENDOR_API(KT_STUB_EXPORT_ONE)

#endif  // KT_TESTING_STUBSDK_H
