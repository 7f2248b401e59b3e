#include "sim_link.h"

#include <dlfcn.h>

#include <cstring>

#include "ktsim.h"

namespace ktcap::live {

namespace {

template <typename Function>
void lookUp(void* library, const char* name, Function* out, std::string* missing) {
  void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
  if (symbol == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return;
  }
  static_assert(sizeof *out == sizeof symbol, "function and object pointers differ");
  std::memcpy(out, &symbol, sizeof symbol);
}

ActionResult noScanner(const std::string& scannerId) {
  return {404, "the simulated SDK has no scanner " + scannerId};
}

}  // namespace

Status SimulatorLink::bind(void* library) {
  std::string missing;
  lookUp(library, "ktsim_find", &findScanner, &missing);
  lookUp(library, "ktsim_set_finger", &setFingerOn, &missing);
  lookUp(library, "ktsim_attach", &attachScanner, &missing);
  lookUp(library, "ktsim_detach", &detachScanner, &missing);
  lookUp(library, "ktsim_scanner_count", &scannerCount, &missing);
  lookUp(library, "ktsim_feed_image", &feedImage, &missing);
  return missing.empty() ? Status() : Status::error(missing);
}

void* SimulatorLink::find(const std::string& scannerId) const {
  return findScanner(scannerId.c_str());
}

ActionResult SimulatorLink::setFinger(const std::string& scannerId, bool on) {
  void* handle = find(scannerId);
  // A handle that went stale since the look-up is refused, not used.
  if (handle == nullptr || setFingerOn(handle, on ? 1 : 0) != 0) return noScanner(scannerId);
  return {};
}

ActionResult SimulatorLink::attach(const std::string& scannerId, int width, int height, int dpi) {
  if (find(scannerId) != nullptr) return {409, "scanner " + scannerId + " is attached already"};
  if (scannerCount() >= KTSIM_MAX_SCANNERS) {
    return {409,
            "the simulated SDK has " + std::to_string(KTSIM_MAX_SCANNERS) + " scanners already"};
  }
  if (attachScanner(scannerId.c_str(), width, height, dpi) == nullptr) {
    return {400, "the simulated SDK refused scanner " + scannerId};
  }
  return {};
}

ActionResult SimulatorLink::detach(const std::string& scannerId) {
  void* handle = find(scannerId);
  if (handle == nullptr || detachScanner(handle) != 0) return noScanner(scannerId);
  return {};
}

ActionResult SimulatorLink::feed(const std::string& scannerId, const GrayImage& image) {
  void* handle = find(scannerId);
  if (handle == nullptr || feedImage(handle, image.pixels.data(), image.width, image.height) != 0) {
    return noScanner(scannerId);
  }
  return {};
}

}  // namespace ktcap::live
