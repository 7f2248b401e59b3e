// finger_quality.h - kt-capture's own measure of a fingerprint image's
// quality: a figure from 0 (unusable) to 100 and flags that say what to do
// about a poor one. It is not NIST's NFIQ 2 and gives other numbers.
//
// The image is cut into blocks of about 0.8 mm (16 pixels at 500 ppi). A
// block holds print when its gray values vary (a blank platen does not).
// Over the blocks with print it measures the contrast (the spread of gray
// in a block), the area in mm², where the print's centre lies against the
// image's, and how certain the ridge orientation is: the orientation
// certainty of ISO/IEC TR 29794-4, 1 - λmin/λmax of each block's gradient
// covariance, 1 where ridges run one clear way, 0 where none does (merged
// ridges of a wet finger, broken ones of a dry finger). The figure is the
// product of four scores in 0..1, one per measure.
#ifndef KT_COMMON_QUALITY_FINGER_QUALITY_H
#define KT_COMMON_QUALITY_FINGER_QUALITY_H

#include <string>

namespace ktq {

enum QualityFlag : unsigned {
  kNoFinger = 1u << 0,   // next to no print: no finger on the scanner
  kFaint = 1u << 1,      // print, but too little contrast: press harder, or clean the platen
  kSmallArea = 1u << 2,  // too little of the finger touches: place it flat, more of it
  kOffCentre = 1u << 3,  // the print lies off the middle: centre the finger
  kSmudged = 1u << 4,    // dark and unclear ridges: a wet or oily finger, wipe it
  kDry = 1u << 5,        // light and broken ridges: a dry finger, breathe on it or moisten it
};

struct FingerQuality {
  int score = 0;       // 0 to 100
  unsigned flags = 0;  // QualityFlag bits
  // The measures behind it.
  double contrast = 0;   // mean standard deviation of gray in the blocks with print
  double meanGray = 0;   // mean gray of those blocks
  double areaMm2 = 0;    // their area
  double offCentre = 0;  // the print's centre from the image's, as a share of the half side (0..1)
  double certainty = 0;  // mean orientation certainty of those blocks (0..1)
};

// Measures width x height bytes of 8-bit gray at `dpi` (above 0; a value
// out of 50..5000 counts as 500). Any thread; no state.
FingerQuality measureQuality(const unsigned char* pixels, int width, int height, int dpi);

// The flags' names, comma-separated ("faint,small-area"), empty for none.
std::string flagNames(unsigned flags);
// What a person should do about each flag, for a retake line.
std::string flagAdvice(unsigned flags);

}  // namespace ktq

#endif  // KT_COMMON_QUALITY_FINGER_QUALITY_H
