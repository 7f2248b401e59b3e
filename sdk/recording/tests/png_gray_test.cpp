// png_gray_test.cpp - the one PNG decoder (memory and file alike) over PNG
// kinds, and the recorder's PNG files decoding back to the same pixels.
#include "recording/png_gray.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "recording/format.h"
#include "testing/Files.h"
#include "testing/Png.h"
#include "testing/TempDir.h"

namespace {

using kt::test::pngBytes;
using kt::test::pngFilled;
using kt::test::pngShowingGray;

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
    ktrec::GrayImage decoded;
    ASSERT_TRUE(ktrec::decodeGrayPng(png.data(), png.size(), &decoded, &problem)) << problem;
    EXPECT_EQ(decoded.width, size.width);
    EXPECT_EQ(decoded.height, size.height);
    EXPECT_EQ(decoded.pixels, pixels);
  }
}

// Every kind of PNG decodes to the gray it shows, or is refused with the
// same reason, whether it comes from memory or from a file.
TEST(PngGrayTest, PngKindsDecodeAlikeFromMemoryAndFile) {
  constexpr int kW = 13, kH = 11;  // odd sides: every Adam7 pass is partly filled
  std::vector<unsigned char> gray(kW * kH);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<unsigned char>(i * 7 + 3);
  // The first pixel transparent: it comes out white.
  std::vector<unsigned char> overWhite = gray;
  overWhite[0] = 255;
  const std::string gray8 = pngBytes(kW, kH, PNG_FORMAT_GRAY, gray.data());
  // A 16-bit file that says it is linear is converted as it says: half of
  // linear light is 187.5 in 8-bit sRGB (libpng's tables round a little),
  // far from the 128 of a plain cut to 8 bits.
  const std::vector<png_uint_16> half(kW * kH, 32768);
  std::string badCrc = gray8;
  badCrc[badCrc.find("IDAT") + 6] ^= 0x55;

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<unsigned char> expected;  // empty: refused
    const char* reason = "";              // the start of the message when refused
    int tolerance = 0;                    // per pixel
  };
  const int kSide = ktrec::kMaxImageSide;
  const std::vector<unsigned char> kRefused;
  const Case cases[] = {
      {"8-bit gray", gray8, gray},
      {"16-bit gray without gamma", pngShowingGray(kW, kH, PNG_FORMAT_LINEAR_Y, gray), gray},
      {"16-bit gray, linear", pngBytes(kW, kH, PNG_FORMAT_LINEAR_Y, half.data()),
       std::vector<unsigned char>(kW * kH, 187), "", 3},
      {"RGB", pngShowingGray(kW, kH, PNG_FORMAT_RGB, gray), gray},
      {"palette", pngShowingGray(kW, kH, PNG_FORMAT_RGB_COLORMAP, gray), gray},
      {"gray with alpha", pngShowingGray(kW, kH, PNG_FORMAT_GA, gray, 0), overWhite},
      {"RGBA", pngShowingGray(kW, kH, PNG_FORMAT_RGBA, gray, 0), overWhite},
      {"interlaced", kt::test::interlacedGrayPng(kW, kH, gray.data()), gray},
      {"widest", pngFilled(kSide, 1, PNG_FORMAT_GRAY, 9), std::vector<unsigned char>(kSide, 9)},
      {"tallest", pngFilled(1, kSide, PNG_FORMAT_GRAY, 9), std::vector<unsigned char>(kSide, 9)},
      {"too wide", pngFilled(kSide + 1, 1, PNG_FORMAT_GRAY, 0), kRefused,
       "image is 8193x1, sides must be 1 to 8192"},
      {"too tall", pngFilled(1, kSide + 1, PNG_FORMAT_GRAY, 0), kRefused,
       "image is 1x8193, sides must be 1 to 8192"},
      {"empty", "", kRefused, "not a readable PNG: "},
      {"not a PNG", "GIF89a and more", kRefused, "not a readable PNG: "},
      {"header only", gray8.substr(0, 33), kRefused, "not a readable PNG: "},
      {"cut short", gray8.substr(0, gray8.size() / 2), kRefused, "not a readable PNG: "},
      {"bad CRC", badCrc, kRefused, "not a readable PNG: "},
  };
  kt::test::TempDir dir("png-gray-test");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "image.png";
    ASSERT_TRUE(kt::test::writeFile(path, c.bytes));
    ktrec::GrayImage fromMemory, fromFile;
    std::string memoryProblem, fileProblem;
    const bool memoryOk =
        ktrec::decodeGrayPng(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                             &fromMemory, &memoryProblem);
    const bool fileOk = ktrec::readGrayPngFile(path, &fromFile, &fileProblem);
    EXPECT_EQ(fileOk, memoryOk);
    EXPECT_EQ(fromFile.pixels, fromMemory.pixels);
    if (c.expected.empty()) {
      EXPECT_FALSE(memoryOk);
      EXPECT_EQ(memoryProblem.rfind(c.reason, 0), 0u) << memoryProblem;
      EXPECT_EQ(fileProblem.rfind(c.reason, 0), 0u) << fileProblem;
      EXPECT_EQ(memoryProblem.find('\n'), std::string::npos);
      EXPECT_TRUE(fromMemory.pixels.empty());
      continue;
    }
    ASSERT_TRUE(memoryOk) << memoryProblem;
    EXPECT_EQ(fromMemory.width * fromMemory.height, static_cast<int>(c.expected.size()));
    EXPECT_EQ(fromFile.width, fromMemory.width);
    EXPECT_EQ(fromFile.height, fromMemory.height);
    ASSERT_EQ(fromMemory.pixels.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_LE(std::abs(fromMemory.pixels[i] - c.expected[i]), c.tolerance) << "pixel " << i;
    }
  }
}

// What is not a regular file is refused unread: a FIFO never blocks.
TEST(PngGrayTest, OnlyRegularFilesAreRead) {
  kt::test::TempDir dir("png-gray-test");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder.png").c_str(), 0700), 0);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"missing.png", "No such file or directory"},
               {"fifo.png", "not a regular file"},
               {"folder.png", "not a regular file"}};
  for (const auto& c : cases) {
    ktrec::GrayImage image;
    std::string problem;
    EXPECT_FALSE(ktrec::readGrayPngFile(dir / c.name, &image, &problem)) << c.name;
    EXPECT_EQ(problem, c.reason) << c.name;
  }
}

}  // namespace
