// j2k_codec.h - 8-bit gray images to and from JPEG 2000 (the JP2 file
// format, one component, one tile) through OpenJPEG, in memory.
#ifndef KT_COMMON_RECORDS_J2K_CODEC_H
#define KT_COMMON_RECORDS_J2K_CODEC_H

#include <cstddef>
#include <vector>

#include "common/Status.h"
#include "common/image/gray_image.h"

namespace ktrec {

struct J2kSettings {
  // Lossless: the reversible 5/3 wavelet, every bit kept. Otherwise the
  // irreversible 9/7 wavelet at `ratio` (raw size to coded size, one
  // quality layer).
  bool lossless = true;
  double ratio = 15.0;
  // Resolution levels (decompositions + 1); OpenJPEG's default.
  int resolutions = 6;
  // Threads OpenJPEG may use for one image; 1 keeps each encode on the
  // calling thread, so that several writers side by side share the CPUs.
  int threads = 1;
};

// The default lossy ratio: about 0.53 bits per pixel, a 500 ppi print's
// usual rate.
constexpr double kDefaultJ2kRatio = 15.0;

// Encodes `image` (well formed) into *out as a JP2 file. The records that
// hold it carry the resolution themselves.
ktcap::Status encodeJ2k(const ktimg::GrayImage& image, const J2kSettings& settings,
                        std::vector<unsigned char>* out);

// Decodes a JP2 file or a raw codestream into 8-bit gray. Refused: not
// JPEG 2000, a side over `maxSide`, more than one component, a component
// that is subsampled or deeper than 16 bits (deeper than 8 is scaled down).
ktcap::Status decodeJ2k(const unsigned char* data, std::size_t size, int maxSide,
                        ktimg::GrayImage* out);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_J2K_CODEC_H
