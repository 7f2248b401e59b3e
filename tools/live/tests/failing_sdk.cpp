// A scanner SDK whose UFS_Init fails, for the live view's test of a run
// that ends as soon as its server has started: every UFS_* entry point
// under the SDK's soname, every one failing.
#include "testing/StubSdk.h"

struct StubBehaviour : stub::FailingSdk {};

KT_STUB_EXPORTS()
