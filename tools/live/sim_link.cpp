#include "sim_link.h"

#include <dlfcn.h>

#include <cstring>

#include "ktsim.h"
#include "upload.h"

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

bool SimulatorLink::hasScanner(const std::string& scannerId) { return find(scannerId) != nullptr; }

ActionResult SimulatorLink::setFinger(const std::string& scannerId, bool on) {
  void* handle = find(scannerId);
  // A handle that went stale since the look-up is refused, not used.
  if (handle == nullptr || setFingerOn(handle, on ? 1 : 0) != 0) return noScanner(scannerId);
  return {};
}

ActionResult SimulatorLink::attach(const std::string& scannerId, int width, int height, int dpi) {
  const long pixels = static_cast<long>(width) * height;
  if (pixels > kMaxPagePixels) {
    return {400, "a scanner attached here has at most " + std::to_string(kMaxPagePixels) +
                     " pixels (e.g. 2048x2048)"};
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (find(scannerId) != nullptr) return {409, "scanner " + scannerId + " is attached already"};
  // What the page attached and is still there counts against its bounds.
  long inAll = pixels;
  for (auto it = attachedHere.begin(); it != attachedHere.end();) {
    if (find(it->first) == nullptr) {
      it = attachedHere.erase(it);
    } else {
      inAll += it->second;
      ++it;
    }
  }
  if (attachedHere.size() >= static_cast<std::size_t>(kMaxPageScanners) ||
      inAll > kMaxPagePixelsInAll) {
    return {409, "the page has attached " + std::to_string(attachedHere.size()) +
                     " scanners already, as many as it may (" + std::to_string(kMaxPageScanners) +
                     ", " + std::to_string(kMaxPagePixelsInAll) +
                     " pixels in all): detach one first"};
  }
  if (scannerCount() >= KTSIM_MAX_SCANNERS) {
    return {409,
            "the simulated SDK has " + std::to_string(KTSIM_MAX_SCANNERS) + " scanners already"};
  }
  if (attachScanner(scannerId.c_str(), width, height, dpi) == nullptr) {
    // Its only refusal once the sizes are checked: every scanner's pixels
    // together over the simulator's bound.
    return {409, "the simulated SDK refused scanner " + scannerId +
                     ": its scanners would be over " + std::to_string(KTSIM_MAX_TOTAL_PIXELS) +
                     " pixels in all (8192x8192)"};
  }
  attachedHere[scannerId] = pixels;
  return {};
}

ActionResult SimulatorLink::detach(const std::string& scannerId) {
  std::lock_guard<std::mutex> lock(mutex);
  void* handle = find(scannerId);
  if (handle == nullptr || detachScanner(handle) != 0) return noScanner(scannerId);
  attachedHere.erase(scannerId);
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
