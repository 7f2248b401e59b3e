// JPEG 2000 through OpenJPEG: lossless images come back exactly, in this
// codec and in other readers (OpenJPEG's opj_decompress, Pillow); lossy
// ones reach their rate.
#include "common/records/j2k_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/image/png_codec.h"
#include "record_test_util.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace ktrec {
namespace {

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double psnr(const ktimg::GrayImage& a, const ktimg::GrayImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.pixels.size());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(J2kCodec, LosslessComesBackExactlyAtEverySize) {
  for (auto size : {std::pair<int, int>{300, 400}, {1, 1}, {7, 3}, {640, 480}}) {
    const FingerCapture capture = test::simulatedCapture(size.first, size.second);
    std::vector<unsigned char> j2k;
    ASSERT_TRUE(encodeJ2k(capture.image, J2kSettings(), &j2k).ok());
    ktimg::GrayImage back;
    ASSERT_TRUE(decodeJ2k(j2k.data(), j2k.size(), 8192, &back).ok());
    EXPECT_EQ(back.width, size.first);
    EXPECT_EQ(back.height, size.second);
    EXPECT_EQ(back.pixels, capture.image.pixels) << size.first << "x" << size.second;
  }
}

TEST(J2kCodec, LossyReachesItsRateWithinTenPercent) {
  const FingerCapture capture = test::simulatedCapture(300, 400);
  for (double ratio : {10.0, 15.0, 20.0}) {
    J2kSettings settings;
    settings.lossless = false;
    settings.ratio = ratio;
    std::vector<unsigned char> j2k;
    ASSERT_TRUE(encodeJ2k(capture.image, settings, &j2k).ok());
    const double reached = static_cast<double>(capture.image.pixels.size()) / j2k.size();
    ktimg::GrayImage back;
    ASSERT_TRUE(decodeJ2k(j2k.data(), j2k.size(), 8192, &back).ok());
    const double db = psnr(capture.image, back);
    std::printf("ratio %.0f:1 reached %.2f:1 (%zu bytes), PSNR %.2f dB\n", ratio, reached,
                j2k.size(), db);
    RecordProperty("psnr_" + std::to_string(static_cast<int>(ratio)), std::to_string(db));
    EXPECT_NEAR(reached, ratio, ratio * 0.10) << j2k.size() << " bytes";
    EXPECT_GT(db, 25.0);
  }
}

TEST(J2kCodec, RefusesWhatIsNotJpeg2000OrTooLarge) {
  const FingerCapture capture = test::simulatedCapture(64, 48);
  std::vector<unsigned char> j2k;
  ASSERT_TRUE(encodeJ2k(capture.image, J2kSettings(), &j2k).ok());
  ktimg::GrayImage out;
  EXPECT_FALSE(decodeJ2k(j2k.data(), j2k.size(), 63, &out).ok());
  const unsigned char junk[16] = {1, 2, 3};
  EXPECT_FALSE(decodeJ2k(junk, sizeof junk, 8192, &out).ok());
  for (std::size_t cut : {std::size_t(12), std::size_t(40), j2k.size() / 3}) {
    ktimg::GrayImage partial;
    const ktcap::Status status = decodeJ2k(j2k.data(), cut, 8192, &partial);
    if (status.ok()) {
      // OpenJPEG may decode a codestream cut short as far as it goes; it
      // must then not be mistaken for the whole image.
      EXPECT_NE(partial.pixels, capture.image.pixels) << cut;
    }
  }
}

// Decodes `path` with Pillow into raw gray bytes at `rawPath`.
kt::test::ChildRun decodeWithPillow(const std::string& path, const std::string& rawPath) {
  kt::test::ChildOptions child;
  child.program = KT_PYTHON3;
  child.args = {"-c",
                "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                "open(sys.argv[2], 'wb').write(im.convert('L').tobytes())\n"
                "print(im.size[0], im.size[1])\n",
                path, rawPath};
  return kt::test::runChild(child, std::chrono::seconds(60));
}

TEST(LosslessOutput, OtherReadersDecodeItToExactlyTheCapturedPixels) {
  if (std::string(KT_OPJ_DECOMPRESS).empty() || std::string(KT_PYTHON3).empty()) {
    GTEST_SKIP() << "opj_decompress (libopenjp2-tools) or python3 is not installed";
  }
  kt::test::TempDir dir("kt-j2k");
  ASSERT_TRUE(dir.ok());
  const FingerCapture capture = test::simulatedCapture(300, 400);
  std::vector<unsigned char> j2k, png;
  ASSERT_TRUE(encodeJ2k(capture.image, J2kSettings(), &j2k).ok());
  ASSERT_TRUE(ktimg::encodePng(capture.image, ktimg::fastPng(500, 500), &png).ok());
  writeFile(dir / "print.jp2", j2k);
  writeFile(dir / "print.png", png);
  const std::string captured(capture.image.pixels.begin(), capture.image.pixels.end());

  kt::test::ChildOptions opj;
  opj.program = KT_OPJ_DECOMPRESS;
  // Raw output: the samples alone, one byte each at 8 bits; its report on
  // stdout gives the size.
  opj.args = {"-i", dir / "print.jp2", "-o", dir / "print.raw"};
  const kt::test::ChildRun decoded = kt::test::runChild(opj, std::chrono::seconds(60));
  ASSERT_EQ(decoded.exitCode, 0) << kt::test::describe(decoded);
  EXPECT_NE(decoded.out.find("300x400x8 unsigned"), std::string::npos) << decoded.out;
  EXPECT_TRUE(readFile(dir / "print.raw") == captured) << "opj_decompress gives other pixels";

  for (const char* name : {"print.jp2", "print.png"}) {
    const kt::test::ChildRun pillow = decodeWithPillow(dir / name, dir / "raw");
    if (pillow.exitCode != 0 && pillow.err.find("No module named 'PIL'") != std::string::npos) {
      GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    ASSERT_EQ(pillow.exitCode, 0) << name << ": " << kt::test::describe(pillow);
    EXPECT_EQ(pillow.out, "300 400\n") << name;
    EXPECT_TRUE(readFile(dir / "raw") == captured) << name << ": Pillow gives other pixels";
  }
}

}  // namespace
}  // namespace ktrec
