// finger_quality.cpp - the quality measure (see finger_quality.h).
#include "common/quality/finger_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ktq {

namespace {

// Thresholds, in gray levels and shares; each documented in
// docs/kt-capture.md.
constexpr double kPrintSpread = 4.0;        // a block with print varies by at least this
constexpr double kFaintContrast = 20.0;     // below: faint
constexpr double kFullContrast = 35.0;      // at or above: full contrast score
constexpr double kNoFingerShare = 0.03;     // blocks with print below this share: no finger
constexpr double kSmallAreaMm2 = 120.0;     // print below this area (or 40 % of the image): small
constexpr double kOffCentreShare = 0.25;    // centre further off than this: off-centre
constexpr double kUnclearCertainty = 0.75;  // mean certainty below: smudged or dry
constexpr double kClearCertainty = 0.85;    // at or above: full certainty score
constexpr double kDarkGray = 130.0;         // unclear and darker than this: smudged, else dry

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

}  // namespace

FingerQuality measureQuality(const unsigned char* pixels, int width, int height, int dpi) {
  FingerQuality q;
  if (pixels == nullptr || width < 3 || height < 3) {
    q.flags = kNoFinger;
    return q;
  }
  if (dpi < 50 || dpi > 5000) dpi = 500;
  const int block = std::clamp(static_cast<int>(std::lround(16.0 * dpi / 500.0)), 8, 64);
  const int bw = width / block, bh = height / block;
  if (bw < 1 || bh < 1) {
    q.flags = kNoFinger;
    return q;
  }
  const double mmPerBlock = block * 25.4 / dpi;
  const std::size_t stride = static_cast<std::size_t>(width);

  int printBlocks = 0;
  double sumSpread = 0, sumMean = 0, sumCertainty = 0, sumX = 0, sumY = 0;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const int x0 = bx * block, y0 = by * block;
      std::uint64_t sum = 0, sumSq = 0;
      std::int64_t gxx = 0, gyy = 0, gxy = 0;
      for (int y = y0; y < y0 + block; ++y) {
        const unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
        const unsigned char* up = y > 0 ? row - stride : row;
        const unsigned char* down = y + 1 < height ? row + stride : row;
        for (int x = x0; x < x0 + block; ++x) {
          const int v = row[x];
          sum += static_cast<unsigned>(v);
          sumSq += static_cast<unsigned>(v * v);
          const int gx = (x + 1 < width ? row[x + 1] : v) - (x > 0 ? row[x - 1] : v);
          const int gy = down[x] - up[x];
          gxx += gx * gx;
          gyy += gy * gy;
          gxy += gx * gy;
        }
      }
      const double n = static_cast<double>(block) * block;
      const double mean = static_cast<double>(sum) / n;
      const double variance = std::max(0.0, static_cast<double>(sumSq) / n - mean * mean);
      const double spread = std::sqrt(variance);
      if (spread < kPrintSpread) continue;
      ++printBlocks;
      sumSpread += spread;
      sumMean += mean;
      sumX += x0 + block / 2.0;
      sumY += y0 + block / 2.0;
      const double a = static_cast<double>(gxx), b = static_cast<double>(gyy),
                   c = static_cast<double>(gxy);
      const double root = std::sqrt((a - b) * (a - b) + 4 * c * c);
      const double largest = (a + b + root) / 2, smallest = (a + b - root) / 2;
      sumCertainty += largest > 0 ? 1.0 - smallest / largest : 0.0;
    }
  }
  const int blocks = bw * bh;
  if (printBlocks < std::max(1.0, kNoFingerShare * blocks)) {
    q.flags = kNoFinger;
    return q;
  }
  q.contrast = sumSpread / printBlocks;
  q.meanGray = sumMean / printBlocks;
  q.areaMm2 = printBlocks * mmPerBlock * mmPerBlock;
  q.certainty = sumCertainty / printBlocks;
  const double cx = sumX / printBlocks, cy = sumY / printBlocks;
  const double usedW = bw * block, usedH = bh * block;
  q.offCentre =
      std::max(std::fabs(cx - usedW / 2) / (usedW / 2), std::fabs(cy - usedH / 2) / (usedH / 2));

  const double imageMm2 = blocks * mmPerBlock * mmPerBlock;
  const double smallArea = std::min(kSmallAreaMm2, 0.4 * imageMm2);
  if (q.contrast < kFaintContrast) q.flags |= kFaint;
  if (q.areaMm2 < smallArea) q.flags |= kSmallArea;
  if (q.offCentre > kOffCentreShare) q.flags |= kOffCentre;
  if (q.certainty < kUnclearCertainty && !(q.flags & kFaint)) {
    q.flags |= q.meanGray < kDarkGray ? kSmudged : kDry;
  }

  // Each score is 1 when its measure is good and falls to 0.5 at its flag's
  // threshold, so one flag alone leaves about half the figure.
  const double contrastScore =
      clamp01(0.5 + 0.5 * (q.contrast - kFaintContrast) / (kFullContrast - kFaintContrast));
  const double areaScore = clamp01(0.5 + 0.5 * (q.areaMm2 - smallArea) / (0.5 * smallArea));
  const double centreScore = clamp01(0.5 + 0.5 * (kOffCentreShare - q.offCentre) / 0.1);
  const double certaintyScore = clamp01(0.5 + 0.5 * (q.certainty - kUnclearCertainty) /
                                                  (kClearCertainty - kUnclearCertainty));
  // Far past a threshold the score keeps falling, to 0.
  auto tail = [](double score, double measure, double threshold, double zeroAt) {
    if (measure >= threshold) return score;
    return 0.5 * clamp01((measure - zeroAt) / (threshold - zeroAt));
  };
  const double c = tail(contrastScore, q.contrast, kFaintContrast, kPrintSpread);
  const double a = tail(areaScore, q.areaMm2, smallArea, 0.0);
  const double o = q.offCentre > kOffCentreShare
                       ? 0.5 * clamp01((1.0 - q.offCentre) / (1.0 - kOffCentreShare))
                       : centreScore;
  const double k = tail(certaintyScore, q.certainty, kUnclearCertainty, 0.1);
  q.score = static_cast<int>(std::lround(100.0 * c * a * o * k));
  return q;
}

std::string flagNames(unsigned flags) {
  static const struct {
    unsigned flag;
    const char* name;
  } kNames[] = {{kNoFinger, "no-finger"},   {kFaint, "faint"},     {kSmallArea, "small-area"},
                {kOffCentre, "off-centre"}, {kSmudged, "smudged"}, {kDry, "dry"}};
  std::string text;
  for (const auto& entry : kNames) {
    if (flags & entry.flag) {
      if (!text.empty()) text += ",";
      text += entry.name;
    }
  }
  return text;
}

std::string flagAdvice(unsigned flags) {
  static const struct {
    unsigned flag;
    const char* advice;
  } kAdvice[] = {
      {kNoFinger, "place a finger on the scanner"},
      {kFaint, "press a little harder, or clean the scanner's window"},
      {kSmallArea, "lay the finger flat, with more of it on the window"},
      {kOffCentre, "centre the finger on the window"},
      {kSmudged, "wipe the finger dry"},
      {kDry, "moisten the finger a little"},
  };
  std::string text;
  for (const auto& entry : kAdvice) {
    if (flags & entry.flag) {
      if (!text.empty()) text += "; ";
      text += entry.advice;
    }
  }
  return text;
}

}  // namespace ktq
