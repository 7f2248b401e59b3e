// Uploaded images: what decodes, and what is refused with a reason.
#include "upload.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "testing/Png.h"

namespace ktcap::live {
namespace {

// A PNG of that size and format, every sample `value`.
std::string pngOf(int width, int height, png_uint_32 format, unsigned char value) {
  const std::string bytes = kt::test::pngFilled(width, height, format, value);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

TEST(Upload, DecodesOrRefuses) {
  const std::string gray = pngOf(30, 20, PNG_FORMAT_GRAY, 77);
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    const char* reason;  // part of the message when refused
  };
  const Case cases[] = {
      {"gray", gray, true, ""},
      {"colour", pngOf(30, 20, PNG_FORMAT_RGBA, 200), true, ""},
      {"largest side", pngOf(kMaxUploadSide, 1, PNG_FORMAT_GRAY, 0), true, ""},
      {"most pixels", pngOf(2048, 2048, PNG_FORMAT_GRAY, 0), true, ""},
      {"a pixel too many", pngOf(2049, 2048, PNG_FORMAT_GRAY, 0), false, "pixels are taken"},
      {"a side too long", pngOf(kMaxUploadSide + 1, 1, PNG_FORMAT_GRAY, 0), false,
       "sides must be 1 to 8192"},
      {"empty", "", false, "empty"},
      {"not a PNG", "GIF89a and more", false, "PNG"},
      {"cut short", gray.substr(0, gray.size() / 2), false, "PNG"},
      {"too many bytes", gray + std::string(kMaxUploadBytes, '\0'), false, "at most"},
  };
  for (const Case& c : cases) {
    GrayImage image;
    const ktcap::Status decoded = decodeUpload(c.bytes, &image);
    const std::string& problem = decoded.message();
    EXPECT_EQ(decoded.ok(), c.ok) << c.name << ": " << problem;
    if (c.ok) {
      EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
    } else {
      EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
      EXPECT_EQ(problem.find('\n'), std::string::npos) << c.name;
    }
  }
}

// An upload decodes as a file fed to the simulator does: the one decoder,
// by which a 16-bit file without gamma information counts as sRGB.
TEST(Upload, DecodesAsTheSimulatorsFeed) {
  std::vector<unsigned char> gray(16 * 4);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<unsigned char>(i * 4);
  GrayImage image;
  const ktcap::Status decoded =
      decodeUpload(kt::test::pngShowingGray(16, 4, PNG_FORMAT_LINEAR_Y, gray), &image);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ(image.pixels, gray);
}

}  // namespace
}  // namespace ktcap::live
