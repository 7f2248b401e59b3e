// Uploaded images: what decodes, and what is refused with a reason.
#include "png_codec.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "testing/Png.h"

namespace ktcap::live {
namespace {

// A PNG of the given format, every sample byte `value`.
std::string pngOf(int width, int height, png_uint_32 format, unsigned char value) {
  const std::string bytes = kt::test::pngFilled(width, height, format, value);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

struct UploadCase {
  const char* name;
  std::string bytes;
  std::size_t maxBytes;
  bool ok;
  const char* reason;  // part of the message when refused
};

TEST(PngCodec, DecodesOrRefusesUploads) {
  const std::string gray = pngOf(30, 20, PNG_FORMAT_GRAY, 77);
  const UploadCase cases[] = {
      {"gray", gray, kMaxUploadBytes, true, ""},
      {"colour", pngOf(30, 20, PNG_FORMAT_RGBA, 200), kMaxUploadBytes, true, ""},
      {"largest side", pngOf(kMaxUploadSide, 1, PNG_FORMAT_GRAY, 0), kMaxUploadBytes, true, ""},
      {"a side too long", pngOf(kMaxUploadSide + 1, 1, PNG_FORMAT_GRAY, 0), kMaxUploadBytes, false,
       "sides must be 1 to 8192"},
      {"empty", "", kMaxUploadBytes, false, "empty"},
      {"not a PNG", "GIF89a and more", kMaxUploadBytes, false, "not a PNG"},
      {"cut short", gray.substr(0, gray.size() / 2), kMaxUploadBytes, false, "not a PNG"},
      {"too many bytes", gray, gray.size() - 1, false, "at most"},
  };
  for (const UploadCase& c : cases) {
    GrayImage image;
    std::string problem;
    EXPECT_EQ(decodeUploadedPng(c.bytes, c.maxBytes, kMaxUploadSide, &image, &problem), c.ok)
        << c.name << ": " << problem;
    if (c.ok) {
      EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
    } else {
      EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
      EXPECT_EQ(problem.find('\n'), std::string::npos) << c.name;
    }
  }
}

TEST(PngCodec, EncodesWhatDecodesBack) {
  std::vector<unsigned char> pixels(300 * 400);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  std::string png;
  std::string problem;
  ASSERT_TRUE(encodeGrayPng(pixels.data(), 300, 400, &png, &problem)) << problem;
  GrayImage image;
  ASSERT_TRUE(decodeUploadedPng(png, kMaxUploadBytes, kMaxUploadSide, &image, &problem));
  EXPECT_EQ(image.width, 300);
  EXPECT_EQ(image.height, 400);
  EXPECT_EQ(image.pixels, pixels);
}

}  // namespace
}  // namespace ktcap::live
