// A stand-in for a real scanner SDK in the tests of kt-capture: every UFS_*
// entry point under the SDK's soname, no scanner, and none of the
// simulator's ktsim_* control functions.
#include "testing/StubSdk.h"

struct StubBehaviour : stub::FailingSdk {
  static int Init() { return 0; }
  static int Uninit() { return 0; }
  static int GetScannerNumber(int* count) {
    if (count == nullptr) return stub::kStubFailure;
    *count = 0;
    return 0;
  }
};

KT_STUB_EXPORTS()
