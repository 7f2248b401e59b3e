// png_codec_test.cpp - the codec: every setting encodes what decodes back to
// the same pixels with the resolution in pHYs, and the one decoder (memory
// and file alike) over PNG kinds.
#include "common/image/png_codec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "common/image/png_file.h"
#include "testing/Files.h"
#include "testing/Png.h"
#include "testing/TempDir.h"

namespace {

using kt::test::pngBytes;
using kt::test::pngFilled;
using kt::test::pngShowingGray;
using ktimg::PngFilter;
using ktimg::PngSettings;

constexpr int kSide = 8192;  // the decoder's limit in these tests

// Every level and filter, through libpng and the stored writer, decodes back
// to the same pixels; an independent reader (libpng through testing/Png.h)
// sees the resolution, or no pHYs without one.
TEST(PngCodecTest, EverySettingDecodesToTheSamePixels) {
  const struct { int width, height; } sizes[] = {{1, 1}, {255, 257}, {300, 400}, {8192, 9}};
  PngSettings rle = ktimg::fastPng(500, 500);
  PngSettings up = rle;
  up.filter = PngFilter::Up;
  up.runLengthOnly = false;
  PngSettings none = rle;
  none.filter = PngFilter::None;
  none.level = 9;
  const struct {
    const char* name;
    PngSettings settings;
  } settings[] = {{"fast", rle},
                  {"up, default strategy", up},
                  {"no filter, level 9", none},
                  {"libpng defaults", ktimg::defaultPng(1000, 500)},
                  {"stored", ktimg::storedPng(500, 1000)},
                  {"stored, no resolution", ktimg::storedPng()},
                  {"fast, no resolution", ktimg::fastPng(0, 500)}};
  kt::test::TempDir dir("png-codec-test");
  ASSERT_TRUE(dir.ok());
  for (const auto& size : sizes) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size.width) * size.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<unsigned char>(i * 131 + i / 7);
    }
    for (const auto& s : settings) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + s.name);
      std::vector<unsigned char> png = {1, 2, 3};  // replaced, not appended to
      const ktcap::Status encoded =
          ktimg::encodePng(pixels.data(), size.width, size.height, s.settings, &png);
      ASSERT_TRUE(encoded.ok()) << encoded.message();
      ktimg::GrayImage decoded;
      const ktcap::Status status = ktimg::decodePng(png.data(), png.size(), kSide, &decoded);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(decoded.width, size.width);
      EXPECT_EQ(decoded.height, size.height);
      EXPECT_EQ(decoded.pixels, pixels);

      const std::string path = dir / "image.png";
      ASSERT_TRUE(kt::test::writeFile(path, std::string(png.begin(), png.end())));
      const kt::test::PngFacts facts = kt::test::readPng(path);
      EXPECT_TRUE(facts.decoded) << facts.problem;
      const bool resolution = s.settings.xDpi > 0 && s.settings.yDpi > 0;
      EXPECT_EQ(facts.hasPhys, resolution);
      if (resolution) {
        EXPECT_EQ(facts.physX, ktimg::pixelsPerMetre(s.settings.xDpi));
        EXPECT_EQ(facts.physY, ktimg::pixelsPerMetre(s.settings.yDpi));
        EXPECT_EQ(facts.physUnit, PNG_RESOLUTION_METER);
      }
    }
  }
  EXPECT_EQ(ktimg::pixelsPerMetre(500), 19685u);
}

// Straight into a file: what is read back is the image; a bad image names
// the file and leaves nothing.
TEST(PngCodecTest, WritesAFileThatReadsBack) {
  kt::test::TempDir dir("png-codec-test");
  ASSERT_TRUE(dir.ok());
  ktimg::GrayImage image;
  image.width = 3;
  image.height = 2;
  image.pixels = {0, 50, 100, 150, 200, 250};
  const std::string path = dir / "a.png";
  ASSERT_TRUE(
      ktimg::writePngFile(path, image, ktimg::fastPng(500, 500), ktimg::AtomicWriteOptions()).ok());
  ktimg::GrayImage back;
  ASSERT_TRUE(ktimg::readPngFile(path, kSide, &back).ok());
  EXPECT_EQ(back.pixels, image.pixels);
  image.pixels.pop_back();
  const ktcap::Status bad =
      ktimg::writePngFile(dir / "b.png", image, ktimg::fastPng(), ktimg::AtomicWriteOptions());
  EXPECT_EQ(bad.message(), "cannot encode '" + dir.path() + "/b.png': bad image size");
  EXPECT_EQ(kt::test::listDir(dir.path()), std::vector<std::string>{"a.png"});
}

TEST(PngCodecTest, BadArgumentsAreRefused) {
  const unsigned char pixel = 0;
  std::vector<unsigned char> png;
  PngSettings tooHigh;
  tooHigh.level = 10;
  EXPECT_FALSE(ktimg::encodePng(&pixel, 1, 1, tooHigh, &png).ok());
  EXPECT_FALSE(ktimg::encodePng(&pixel, 0, 1, ktimg::fastPng(), &png).ok());
  EXPECT_FALSE(ktimg::encodePng(nullptr, 1, 1, ktimg::fastPng(), &png).ok());
  ktimg::GrayImage shortOfPixels;
  shortOfPixels.width = 2;
  shortOfPixels.height = 2;
  shortOfPixels.pixels.assign(3, 0);
  EXPECT_EQ(ktimg::encodePng(shortOfPixels, ktimg::fastPng(), &png).message(), "bad image size");
}

// Every kind of PNG decodes to the gray it shows, or is refused with the
// same reason, whether it comes from memory or from a file.
TEST(PngCodecTest, PngKindsDecodeAlikeFromMemoryAndFile) {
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
  kt::test::TempDir dir("png-codec-test");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "image.png";
    ASSERT_TRUE(kt::test::writeFile(path, c.bytes));
    ktimg::GrayImage fromMemory, fromFile;
    const ktcap::Status memory = ktimg::decodePng(
        reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), kSide, &fromMemory);
    const ktcap::Status file = ktimg::readPngFile(path, kSide, &fromFile);
    const bool memoryOk = memory.ok();
    const bool fileOk = file.ok();
    const std::string& memoryProblem = memory.message();
    const std::string& fileProblem = file.message();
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
TEST(PngCodecTest, OnlyRegularFilesAreRead) {
  kt::test::TempDir dir("png-codec-test");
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
    ktimg::GrayImage image;
    const ktcap::Status status = ktimg::readPngFile(dir / c.name, kSide, &image);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.message(), c.reason) << c.name;
  }
}

}  // namespace
