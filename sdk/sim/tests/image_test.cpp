// What captures deliver: synthetic fingerprints, fed images, reported sizes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim_test_util.h"

namespace ktsim_test {
namespace {

using ImageTest = SimTest;

std::vector<unsigned char> Render(const char* id, int placement, int w, int h) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h);
  ktsim_render(id, placement, w, h, out.data());
  return out;
}

std::vector<unsigned char> CaptureImage(KtSimHandle h) {
  ktsim_set_finger(h, 1);
  EXPECT_EQ(UFS_CaptureSingleImage(h), 0);
  return readImage(h);
}

// Ridge period in pixels: ridge crossings counted along rows and columns
// through the middle of the fingertip (with hysteresis against grain). A line
// across the ridges at an angle sees them wider apart, so the shortest
// spacing over the lines is the estimate.
double RidgePeriod(const std::vector<unsigned char>& img, int w, int h) {
  double best = 1e9;
  auto scan = [&](int start, int stride, int length) {
    int crossings = 0;
    bool dark = img[static_cast<size_t>(start)] < 128;
    for (int k = 1; k < length; ++k) {
      const unsigned char v = img[static_cast<size_t>(start + k * stride)];
      if (dark && v > 170) {
        dark = false;
        ++crossings;
      } else if (!dark && v < 90) {
        dark = true;
      }
    }
    if (crossings > 2) best = std::min(best, static_cast<double>(length) / crossings);
  };
  for (int i = 0; i < 10; ++i) {
    const int y = h * 3 / 8 + i * h / 40;
    scan(y * w + w / 4, 1, w / 2);
    const int x = w * 3 / 8 + i * w / 40;
    scan(h / 4 * w + x, w, h / 2);
  }
  return best;
}

TEST_F(ImageTest, RenderIsADeterministicFingerprint) {
  const int w = 300, h = 400;
  const auto img = Render("KTSIM-000001", 0, w, h);
  EXPECT_EQ(img, Render("KTSIM-000001", 0, w, h));
  EXPECT_NE(img, Render("KTSIM-000001", 1, w, h)) << "placements differ";
  EXPECT_NE(img, Render("KTSIM-000002", 0, w, h)) << "fingers differ";

  // White background around the fingertip, ridges and valleys inside it.
  for (size_t corner : {size_t{0}, size_t{w - 1}, size_t{(h - 1) * w}, img.size() - 1}) {
    EXPECT_EQ(img[corner], 255);
  }
  int dark = 0, total = 0;
  for (int y = h / 3; y < 2 * h / 3; ++y) {
    for (int x = w / 3; x < 2 * w / 3; ++x, ++total) dark += img[y * w + x] < 128;
  }
  EXPECT_GT(dark, total / 4);
  EXPECT_LT(dark, total * 3 / 4);
  const double period = RidgePeriod(img, w, h);
  EXPECT_GE(period, 7.0);
  EXPECT_LE(period, 13.0);
}

TEST_F(ImageTest, CapturedImagesAreTheScannersPlacementsAtItsResolution) {
  KtSimHandle h = ktsim_attach("SIM-A-000001", 300, 400, 500);
  int w = 0, hh = 0, res = 0;
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(hh, 400);
  EXPECT_EQ(res, 500);
  EXPECT_EQ(CaptureImage(h), Render("SIM-A-000001", 0, 300, 400));
  EXPECT_EQ(CaptureImage(h), Render("SIM-A-000001", 1, 300, 400));

  KtSimHandle fine = ktsim_attach("SIM-B-000002", 300, 400, 1000);
  const double period = RidgePeriod(CaptureImage(fine), 300, 400);
  EXPECT_GE(period, 14.0);
  EXPECT_LE(period, 26.0);
}

TEST_F(ImageTest, EmptyBufferYieldsNothing) {
  KtSimHandle h = ktsim_attach("KTSIM-EMPTY1", 64, 80, 500);
  std::vector<unsigned char> buffer(64 * 80, 42);
  EXPECT_NE(UFS_GetCaptureImageBuffer(h, buffer.data()), 0) << "before any capture";
  CaptureImage(h);
  ASSERT_EQ(UFS_ClearCaptureImageBuffer(h), 0);
  EXPECT_NE(UFS_GetCaptureImageBuffer(h, buffer.data()), 0) << "after clearing";
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 42), 64 * 80);
}

// The copy follows the reported geometry: it may be clipped or leave bytes
// untouched, but never writes past reported width x height (the buffers here
// are exactly that size, so the address sanitizer would catch it).
TEST_F(ImageTest, OverriddenInfoIsReportedAndTheCopyFitsIt) {
  constexpr int kW = 60, kH = 80;
  struct Case {
    int w, h, res;
    bool copies;
  };
  const std::vector<Case> cases = {
      {20, 30, 500, true}, {100, 90, 1000, true},  {kW, 30, 500, true},
      {0, kH, 500, false}, {-60, -80, 500, false}, {kW, -1, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ktsim_reset();
    KtSimHandle h = ktsim_attach("KTSIM-OVERRD", kW, kH, 500);
    const auto truth = CaptureImage(h);
    ASSERT_EQ(ktsim_override_info(h, c.w, c.h, c.res), 0);
    int w = 0, hh = 0, res = 0;
    ASSERT_EQ(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(hh, c.h);
    EXPECT_EQ(res, c.res);
    const size_t size = c.copies ? static_cast<size_t>(c.w) * c.h : 16;
    std::vector<unsigned char> buffer(size, 42);
    if (!c.copies) {
      EXPECT_NE(UFS_GetCaptureImageBuffer(h, buffer.data()), 0);
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 42), 16);
      continue;
    }
    ASSERT_EQ(UFS_GetCaptureImageBuffer(h, buffer.data()), 0);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const unsigned char expected = (x < kW && y < kH) ? truth[y * kW + x] : 42;
        ASSERT_EQ(buffer[static_cast<size_t>(y) * c.w + x], expected) << x << "," << y;
      }
    }
    // The scanner's own values restore the true report.
    ASSERT_EQ(ktsim_override_info(h, kW, kH, 500), 0);
    int rw = 0, rh = 0, rres = 0;
    ASSERT_EQ(UFS_GetCaptureImageBufferInfo(h, &rw, &rh, &rres), 0);
    EXPECT_EQ(rw * 10000 + rh, kW * 10000 + kH);
  }
}

// A caller sizes its buffer by what the size query told it; a size changed
// after that query must not make the read write by the new size.
TEST_F(ImageTest, TheReadWritesByTheSizeTheCallerWasTold) {
  KtSimHandle h = ktsim_attach("KTSIM-TOLD01", 16, 16, 500);
  CaptureImage(h);
  ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
  int w = 0, hh = 0, res = 0;
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
  ASSERT_EQ(w * hh, 256);
  // Room for the new size, marked: only the first 256 bytes may be written.
  std::vector<unsigned char> buffer(640 * 480, 42);
  ASSERT_EQ(ktsim_override_info(h, 640, 480, 500), 0);
  EXPECT_EQ(UFS_GetCaptureImageBuffer(h, buffer.data()), 0);
  EXPECT_EQ(std::count(buffer.begin() + 256, buffer.end(), 42), 640 * 480 - 256);
}

TEST_F(ImageTest, FedImageIsDeliveredByTheNextCaptureOnly) {
  KtSimHandle h = ktsim_attach("KTSIM-FEED01", 64, 80, 700);
  const std::vector<unsigned char> fed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_EQ(ktsim_feed_image(h, fed.data(), 5, 3), 0);
  EXPECT_NE(ktsim_feed_image(h, nullptr, 5, 3), 0);
  EXPECT_NE(ktsim_feed_image(h, fed.data(), 0, 3), 0);

  ktsim_set_finger(h, 1);
  ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
  int w = 0, hh = 0, res = 0;
  ASSERT_EQ(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(hh, 3);
  EXPECT_EQ(res, 700);
  EXPECT_EQ(readImage(h), fed);
  UFS_ClearCaptureImageBuffer(h);

  ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
  EXPECT_EQ(readImage(h, &w, &hh).size(), 64u * 80u) << "synthetic again";
  EXPECT_EQ(w, 64);
}

}  // namespace
}  // namespace ktsim_test
