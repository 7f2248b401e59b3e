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
  // Worker threads OpenJPEG may use for one image; 0 runs each encode on
  // the calling thread alone (and keeps OPJ_NUM_THREADS from deciding), so
  // that several writers side by side share the CPUs.
  int threads = 0;
};

// Whether this build has JPEG 2000 (the Windows build has no OpenJPEG).
bool j2kAvailable();

// The default lossy ratio: about 0.53 bits per pixel, a 500 ppi print's
// usual rate.
constexpr double kDefaultJ2kRatio = 15.0;

// Encodes `image` (well formed) into *out as a JP2 file. The records that
// hold it carry the resolution themselves.
ktcap::Status encodeJ2k(const ktimg::GrayImage& image, const J2kSettings& settings,
                        std::vector<unsigned char>* out);

// Decodes a JP2 file or a raw codestream into 8-bit gray. Refused, from
// the header before any pixel memory is taken: not JPEG 2000, a side over
// `maxSide` or more pixels than `maxPixels` (0: no such bound), more than
// one component; then a component that is subsampled or deeper than 16
// bits (deeper than 8 is scaled down). `headerWidth` and `headerHeight`,
// when given, get the size the header states once it is read, also when
// the image is then refused.
ktcap::Status decodeJ2k(const unsigned char* data, std::size_t size, int maxSide,
                        ktimg::GrayImage* out, long long maxPixels = 0, int* headerWidth = nullptr,
                        int* headerHeight = nullptr);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_J2K_CODEC_H
