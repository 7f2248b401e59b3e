// png_gray_test.cpp - the recorder's PNG files decode back to the same
// pixels, for sizes on both sides of zlib's 64 KiB stored-block limit.
#include "recording/png_gray.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording/format.h"

namespace {

TEST(PngGrayTest, EncodedImagesDecodeToTheSamePixels) {
  const struct { int width, height; } sizes[] = {{1, 1}, {255, 257}, {300, 400}, {8192, 9}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size.width) * size.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<unsigned char>(i * 131 + i / 7);
    }
    std::vector<unsigned char> png;
    std::string problem;
    ASSERT_TRUE(ktrec::encodeGrayPng(pixels.data(), size.width, size.height, &png, &problem));
    int width = 0, height = 0;
    std::vector<unsigned char> decoded;
    ASSERT_TRUE(ktrec::decodeGrayPng(png.data(), png.size(), ktrec::kMaxImageSide, &width, &height,
                                     &decoded, &problem))
        << problem;
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);
    EXPECT_EQ(decoded, pixels);
  }
}

}  // namespace
