#include "upload.h"

#include "common/image/png_codec.h"

namespace ktcap::live {

Status pngSides(const std::string& bytes, int* width, int* height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto big32 = [&byte](std::size_t at) {
    return (static_cast<unsigned long>(byte(at)) << 24) |
           (static_cast<unsigned long>(byte(at + 1)) << 16) |
           (static_cast<unsigned long>(byte(at + 2)) << 8) | byte(at + 3);
  };
  bool png = bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0;
  for (std::size_t i = 0; png && i < 8; ++i) png = byte(i) == kSignature[i];
  if (!png) {
    return Status::error("not a PNG file");
  }
  const unsigned long w = big32(16);
  const unsigned long h = big32(20);
  if (w < 1 || h < 1 || w > static_cast<unsigned long>(kMaxUploadSide) ||
      h > static_cast<unsigned long>(kMaxUploadSide)) {
    return Status::error("the image is " + std::to_string(w) + "x" + std::to_string(h) +
                         " pixels; its sides must be 1 to " + std::to_string(kMaxUploadSide));
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return Status();
}

Status decodeUpload(const std::string& bytes, GrayImage* out) {
  if (bytes.empty()) {
    return Status::error("the file is empty");
  }
  if (bytes.size() > kMaxUploadBytes) {
    return Status::error("the file has " + std::to_string(bytes.size()) + " bytes; at most " +
                         std::to_string(kMaxUploadBytes) + " are taken");
  }
  int width = 0;
  int height = 0;
  Status sides = pngSides(bytes, &width, &height);
  if (!sides.ok()) return sides;
  if (static_cast<long>(width) * height > kMaxPagePixels) {
    return Status::error("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels; at most " + std::to_string(kMaxPagePixels) +
                         " pixels are taken");
  }
  return ktimg::decodePng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          kMaxUploadSide, out);
}

}  // namespace ktcap::live
