// png_file.cpp - a gray image encoded straight into an atomic file (see
// png_file.h).
#include "common/image/png_file.h"

#include <vector>

namespace ktimg {

ktcap::Status writePngFile(const std::string& path, const GrayImage& image,
                           const PngSettings& settings, const AtomicWriteOptions& options) {
  std::vector<unsigned char> png;
  const ktcap::Status encoded = encodePng(image, settings, &png);
  if (!encoded.ok()) {
    return ktcap::Status::error("cannot encode '" + path + "': " + encoded.message());
  }
  return writeFileAtomically(path, png.data(), png.size(), options);
}

}  // namespace ktimg
