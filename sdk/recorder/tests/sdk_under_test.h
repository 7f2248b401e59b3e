// sdk_under_test.h - a scanner SDK opened by path for the recorder's tests:
// its twelve entry points by name (null where it lacks one), and the
// simulator's control API of the simulator instance behind it.
#ifndef KT_RECORDER_TESTS_SDK_UNDER_TEST_H
#define KT_RECORDER_TESTS_SDK_UNDER_TEST_H

#include <string>

#include "common/Status.h"
#include "ktsim.h"
#include "scanner/UFScannerApi.h"
#include "scanner/VendorEntryPoints.h"

namespace kt {
namespace test {

struct SimControl {
  void (*reset)() = nullptr;
  KtSimHandle (*attach)(const char*, int, int, int) = nullptr;
  int (*detach)(KtSimHandle) = nullptr;
  KtSimHandle (*find)(const char*) = nullptr;
  int (*setFinger)(KtSimHandle, int) = nullptr;
  void (*fail)(int, long, long, int) = nullptr;
  void (*raise)(int, long, long) = nullptr;
  int (*feedImage)(KtSimHandle, const unsigned char*, int, int) = nullptr;
};

struct SdkUnderTest {
  void* library = nullptr;
  void* functions[kVendorEntryCount] = {};
  SimControl sim;

  template <typename Fn>
  Fn entry(int index) const {
    return reinterpret_cast<Fn>(functions[index]);
  }
};

// Opens `path` (RTLD_NOW | RTLD_LOCAL) and looks up the entry points in it,
// and the control API in the library `simPath` (the same one, or the
// target behind a recorder, already loaded). An error with a reason.
ktcap::Status openSdk(const std::string& path, const std::string& simPath, SdkUnderTest* sdk);
void closeSdk(SdkUnderTest* sdk);

}  // namespace test
}  // namespace kt

#endif  // KT_RECORDER_TESTS_SDK_UNDER_TEST_H
