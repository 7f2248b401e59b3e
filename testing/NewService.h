// NewService.h - a new capture service as a host makes one, for the tests
// and the fuzzer that destroy and remake it while allocations may fail.
#ifndef KT_TESTING_NEWSERVICE_H
#define KT_TESTING_NEWSERVICE_H

#include "service/KtCaptureSuprema.h"
#include "testing/TestEnv.h"

namespace kt {
namespace test {

// A new KtCaptureSuprema. When an allocation failure injected through `env`
// hits it, the injection is switched off and the allocation tried once more,
// as a host tries again once memory is back; a second failure aborts.
KtCaptureSuprema* newServiceRetrying(TestEnv& env);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_NEWSERVICE_H
