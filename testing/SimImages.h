// SimImages.h - images from the simulated scanner SDK, read the way the
// plug-in reads them, for the tests of the simulator and of kt-sim.
#ifndef KT_TESTING_SIMIMAGES_H
#define KT_TESTING_SIMIMAGES_H

#include <cstddef>
#include <vector>

#include "ktsim.h"
#include "ufs_api.h"

namespace kt {
namespace test {

// The captured image of a scanner; empty when there is none.
inline std::vector<unsigned char> readImage(KtSimHandle handle, int* width = nullptr,
                                            int* height = nullptr) {
  int w = 0, h = 0, resolution = 0;
  if (UFS_GetCaptureImageBufferInfo(handle, &w, &h, &resolution) != 0 || w <= 0 || h <= 0) {
    return {};
  }
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h);
  if (UFS_GetCaptureImageBuffer(handle, pixels.data()) != 0) return {};
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

// The next capture's pixels on the scanner with this ID, the finger placed
// and lifted through the control API; empty when there is no such scanner
// or the capture failed.
inline std::vector<unsigned char> captureWithFinger(const char* scannerId, int* width = nullptr,
                                                    int* height = nullptr) {
  KtSimHandle handle = ktsim_find(scannerId);
  if (handle == nullptr) return {};
  ktsim_set_finger(handle, 1);
  const int captured = UFS_CaptureSingleImage(handle);
  ktsim_set_finger(handle, 0);
  if (captured != 0) return {};
  return readImage(handle, width, height);
}

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_SIMIMAGES_H
