// gray_image.h - the one image type of the tools and the SDK stand-ins: 8-bit
// gray, one byte per pixel, row by row, as the scanner SDK delivers it.
#ifndef KT_COMMON_IMAGE_GRAY_IMAGE_H
#define KT_COMMON_IMAGE_GRAY_IMAGE_H

#include <cstddef>
#include <vector>

namespace ktimg {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height bytes, row by row

  // Whether the sides are above 0 and the pixels fill them exactly.
  bool wellFormed() const {
    return width > 0 && height > 0 &&
           pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_GRAY_IMAGE_H
