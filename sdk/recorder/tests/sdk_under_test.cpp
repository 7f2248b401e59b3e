// sdk_under_test.cpp - see sdk_under_test.h.
#include "sdk_under_test.h"

#include <dlfcn.h>

namespace kt {
namespace test {
namespace {

template <typename Fn>
bool lookUp(void* library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace

ktcap::Status openSdk(const std::string& path, const std::string& simPath, SdkUnderTest* sdk) {
  sdk->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (sdk->library == nullptr) {
    return ktcap::Status::error(dlerror());
  }
  for (int i = 0; i < kVendorEntryCount; ++i) {
    sdk->functions[i] = dlsym(sdk->library, kVendorEntryNames[i]);
  }
  if (simPath.empty()) return ktcap::Status();
  // The simulator instance is already loaded: this only finds it.
  void* sim = dlopen(simPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (sim == nullptr) {
    return ktcap::Status::error("the simulator " + simPath + " is not loaded");
  }
  const bool ok =
      lookUp(sim, "ktsim_reset", &sdk->sim.reset) &&
      lookUp(sim, "ktsim_attach", &sdk->sim.attach) &&
      lookUp(sim, "ktsim_detach", &sdk->sim.detach) && lookUp(sim, "ktsim_find", &sdk->sim.find) &&
      lookUp(sim, "ktsim_set_finger", &sdk->sim.setFinger) &&
      lookUp(sim, "ktsim_fail", &sdk->sim.fail) && lookUp(sim, "ktsim_throw", &sdk->sim.raise) &&
      lookUp(sim, "ktsim_feed_image", &sdk->sim.feedImage);
  dlclose(sim);  // the SDK itself keeps it loaded
  if (!ok) return ktcap::Status::error(simPath + " lacks the simulator's control API");
  return ktcap::Status();
}

void closeSdk(SdkUnderTest* sdk) {
  if (sdk->library != nullptr) dlclose(sdk->library);
  *sdk = SdkUnderTest();
}

}  // namespace test
}  // namespace kt
