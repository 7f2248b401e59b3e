#include "testing/NewService.h"

#include <cstdlib>
#include <new>

namespace kt {
namespace test {

KtCaptureSuprema* newServiceRetrying(TestEnv& env) {
  KtCaptureSuprema* service = KtCaptureSuprema::create();
  if (service != nullptr) return service;
  env.failAllocation = 0;
  service = KtCaptureSuprema::create();
  if (service == nullptr) std::abort();
  return service;
}

}  // namespace test
}  // namespace kt
