// The quality measure: every poor print of the simulator gets its own flag
// and a low figure, good prints get none and a high one.
#include "common/quality/finger_quality.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ktsim.h"

namespace {

struct Print {
  std::vector<unsigned char> pixels;
  int width = 300;
  int height = 400;
};

Print render(const char* kind, int placement = 0, const char* id = "SIM-A-000001", int width = 300,
             int height = 400) {
  Print print;
  print.width = width;
  print.height = height;
  print.pixels.resize(static_cast<std::size_t>(width) * height);
  EXPECT_EQ(ktsim_render_print(id, placement, width, height, kind, print.pixels.data()), 0) << kind;
  return print;
}

ktq::FingerQuality measure(const Print& print, int dpi = 500) {
  return ktq::measureQuality(print.pixels.data(), print.width, print.height, dpi);
}

std::string describe(const ktq::FingerQuality& q) {
  return "score " + std::to_string(q.score) + " flags " + ktq::flagNames(q.flags) + " contrast " +
         std::to_string(q.contrast) + " gray " + std::to_string(q.meanGray) + " area " +
         std::to_string(q.areaMm2) + " off " + std::to_string(q.offCentre) + " certainty " +
         std::to_string(q.certainty);
}

TEST(FingerQuality, EachPoorPrintGetsItsFlagAndALowFigure) {
  struct Case {
    const char* kind;
    unsigned flag;
    int maxScore;
  };
  const Case cases[] = {
      {"blank", ktq::kNoFinger, 0},     {"faint", ktq::kFaint, 50},
      {"partial", ktq::kSmallArea, 55}, {"off-centre", ktq::kOffCentre, 55},
      {"smudged", ktq::kSmudged, 50},
  };
  for (const Case& c : cases) {
    for (int placement = 0; placement < 4; ++placement) {
      const ktq::FingerQuality q = measure(render(c.kind, placement));
      EXPECT_TRUE(q.flags & c.flag) << c.kind << " " << placement << ": " << describe(q);
      EXPECT_LE(q.score, c.maxScore) << c.kind << " " << placement << ": " << describe(q);
    }
  }
}

TEST(FingerQuality, BrokenLightRidgesAreDryAndDarkBlotchesSmudged) {
  // A dry finger touches in specks: a third of the ridge pixels of a good
  // print left light. (The simulator has no dry print; this makes one.)
  Print dry = render("good");
  std::uint32_t h = 12345;
  for (unsigned char& v : dry.pixels) {
    h = h * 1664525u + 1013904223u;
    if (v < 200 && (h >> 24) % 100 < 30) v = 235;
  }
  const ktq::FingerQuality q = measure(dry);
  EXPECT_EQ(q.flags, ktq::kDry) << describe(q);
  EXPECT_LE(q.score, 50) << describe(q);
  const ktq::FingerQuality wet = measure(render("smudged"));
  EXPECT_EQ(wet.flags & (ktq::kDry | ktq::kSmudged), ktq::kSmudged) << describe(wet);
}

TEST(FingerQuality, GoodPrintsOfManyFingersHaveNoFlagAndAHighFigure) {
  for (int finger = 0; finger < 40; ++finger) {
    const std::string id = "SIM-Q-" + std::to_string(100000 + finger);
    const ktq::FingerQuality q = measure(render("good", finger % 4, id.c_str()));
    EXPECT_EQ(q.flags, 0u) << id << ": " << describe(q);
    EXPECT_GE(q.score, 70) << id << ": " << describe(q);
  }
}

TEST(FingerQuality, BlocksScaleWithTheResolution) {
  // The same print said to be at 1000 ppi is half as large a finger: its
  // area in mm² is a quarter.
  const Print print = render("good");
  const ktq::FingerQuality at500 = measure(print, 500);
  const ktq::FingerQuality at1000 = measure(print, 1000);
  EXPECT_NEAR(at1000.areaMm2, at500.areaMm2 / 4, at500.areaMm2 * 0.08) << describe(at1000);
}

TEST(FingerQuality, DegenerateInputsAreNoFinger) {
  const unsigned char tiny[4] = {0, 255, 255, 0};
  EXPECT_EQ(ktq::measureQuality(tiny, 2, 2, 500).flags, ktq::kNoFinger);
  EXPECT_EQ(ktq::measureQuality(nullptr, 300, 400, 500).flags, ktq::kNoFinger);
  std::vector<unsigned char> flat(300 * 400, 128);
  const ktq::FingerQuality q = ktq::measureQuality(flat.data(), 300, 400, 500);
  EXPECT_EQ(q.flags, ktq::kNoFinger);
  EXPECT_EQ(q.score, 0);
}

TEST(FingerQuality, FlagNamesAndAdvice) {
  EXPECT_EQ(ktq::flagNames(0), "");
  EXPECT_EQ(ktq::flagNames(ktq::kFaint | ktq::kOffCentre), "faint,off-centre");
  EXPECT_EQ(ktq::flagAdvice(ktq::kSmudged), "wipe the finger dry");
}

}  // namespace
