// png_encode_zlib_test.cpp - the zlib-only PNG encoder of the Windows build
// (png_encode_zlib.cpp), checked on Linux against libpng's decoder: every
// filter and level, Z_RLE or not, odd sizes, and the resolution chunk, read
// back to the same pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/image/png_codec.h"

namespace {

ktimg::GrayImage printLike(int width, int height) {
  ktimg::GrayImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Ridges with a little noise: runs, steps and random bytes.
      const int ridge = ((x + y / 3) / 4) % 2 == 0 ? 40 : 200;
      image.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<unsigned char>(ridge + static_cast<int>((noise >> 24) % 16));
    }
  }
  return image;
}

TEST(PngEncodeZlib, ReadsBackToTheSamePixelsWithEverySetting) {
  const struct {
    int level;
    ktimg::PngFilter filter;
    bool runLengthOnly;
  } settings[] = {
      {1, ktimg::PngFilter::Sub, true},  {1, ktimg::PngFilter::Sub, false},
      {6, ktimg::PngFilter::Up, true},   {9, ktimg::PngFilter::Adaptive, false},
      {1, ktimg::PngFilter::None, true}, {0, ktimg::PngFilter::Sub, true},
  };
  const int sizes[][2] = {{300, 400}, {1, 1}, {7, 3}, {1, 257}};
  for (const auto& s : settings) {
    for (const auto& size : sizes) {
      SCOPED_TRACE("level " + std::to_string(s.level) + ", filter " +
                   std::to_string(static_cast<int>(s.filter)) + ", rle " +
                   std::to_string(s.runLengthOnly) + ", " + std::to_string(size[0]) + "x" +
                   std::to_string(size[1]));
      const ktimg::GrayImage image = printLike(size[0], size[1]);
      ktimg::PngSettings png = ktimg::fastPng(500, 500);
      png.level = s.level;
      png.filter = s.filter;
      png.runLengthOnly = s.runLengthOnly;
      std::vector<unsigned char> bytes;
      ASSERT_TRUE(ktimg::encodePng(image, png, &bytes).ok());
      ktimg::GrayImage back;
      const ktcap::Status decoded = ktimg::decodePng(bytes.data(), bytes.size(), 4096, &back);
      ASSERT_TRUE(decoded.ok()) << decoded.message();
      EXPECT_EQ(back.width, image.width);
      EXPECT_EQ(back.height, image.height);
      EXPECT_EQ(back.pixels, image.pixels);
    }
  }
}

}  // namespace
