// png_codec.h - 8-bit gray images to and from PNG, in memory or in a file:
// the one PNG codec of kt-capture, its live view, the recording SDK, the
// simulator's feed and the tests.
#ifndef KT_COMMON_IMAGE_PNG_CODEC_H
#define KT_COMMON_IMAGE_PNG_CODEC_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/Status.h"
#include "common/image/gray_image.h"

namespace ktimg {

// The filter every row gets before deflate. Sub or Up costs a few percent in
// size against libpng's adaptive choice per row, and far less time.
enum class PngFilter { None, Sub, Up, Adaptive };

struct PngSettings {
  // zlib's level, 0 to 9. 0 writes the rows in stored blocks, unfiltered and
  // uncompressed, without going through libpng or deflate at all: two
  // checksums over the image and nothing more.
  int level = 1;
  PngFilter filter = PngFilter::Sub;
  // zlib's Z_RLE strategy instead of the default one: only runs of the same
  // byte are matched, which is nearly as small on a filtered print and
  // faster. Not used at level 0.
  bool runLengthOnly = true;
  // The resolution in dots per inch, written as a pHYs chunk (pixels per
  // metre, rounded) when both are above 0.
  int xDpi = 0;
  int yDpi = 0;
};

// kt-capture's files and the live view's images: level 1, the Sub filter,
// Z_RLE. On the simulator's prints this is about 3 % larger than libpng's
// defaults (level 6, adaptive filters) for under a third of the time; Up
// is a little larger and no faster (docs/benchmarks.md).
inline PngSettings fastPng(int xDpi = 0, int yDpi = 0) {
  PngSettings settings;
  settings.xDpi = xDpi;
  settings.yDpi = yDpi;
  return settings;
}

// libpng's own defaults (level 6, adaptive filters): the benchmarks' baseline.
inline PngSettings defaultPng(int xDpi = 0, int yDpi = 0) {
  PngSettings settings;
  settings.level = 6;
  settings.filter = PngFilter::Adaptive;
  settings.runLengthOnly = false;
  settings.xDpi = xDpi;
  settings.yDpi = yDpi;
  return settings;
}

// Uncompressed (level 0): for a writer that must cost next to nothing per
// image; any PNG tool compresses the file later.
inline PngSettings storedPng(int xDpi = 0, int yDpi = 0) {
  PngSettings settings;
  settings.level = 0;
  settings.filter = PngFilter::None;
  settings.runLengthOnly = false;
  settings.xDpi = xDpi;
  settings.yDpi = yDpi;
  return settings;
}

// Pixels per metre for a resolution in dots per inch, as pHYs stores it.
unsigned long pixelsPerMetre(int dpi);

// Encodes width x height bytes, row by row, as an 8-bit gray PNG into *png,
// which is replaced (its memory is reused). An error for sides below 1 or
// above 2^31/width, a level out of range, or memory that ran out; *png is
// then unspecified. Any thread; no state is shared between calls.
ktcap::Status encodePng(const unsigned char* pixels, int width, int height,
                        const PngSettings& settings, std::vector<unsigned char>* png);
inline ktcap::Status encodePng(const GrayImage& image, const PngSettings& settings,
                               std::vector<unsigned char>* png) {
  if (!image.wellFormed()) return ktcap::Status::error("bad image size");
  return encodePng(image.pixels.data(), image.width, image.height, settings, png);
}

// Decoding, from memory or from a file, converts a PNG of any colour type
// and bit depth to 8-bit gray: colour by libpng's luminance conversion,
// palettes through their colours, 16-bit samples to 8 bits (a 16-bit file
// without gamma information counts as sRGB, as an 8-bit one does, so v*257
// becomes v), transparency composited on white. The sides must be 1 to
// `maxSide`, checked from the header before any pixel memory is taken. An
// error with a one-line reason (printable ASCII, no file name: the caller
// names its source); *out is left as it was.

// PNG bytes in memory. Byte limits are the caller's, before it reads them.
ktcap::Status decodePng(const unsigned char* data, std::size_t size, int maxSide, GrayImage* out);

// The regular file at `path` (opened as given, following symlinks like any
// open). Anything that is not a regular file is refused unread, so a FIFO
// or a device never blocks the caller.
ktcap::Status readPngFile(const std::string& path, int maxSide, GrayImage* out);

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_PNG_CODEC_H
