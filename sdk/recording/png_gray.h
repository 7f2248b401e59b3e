// png_gray.h - 8-bit gray images to and from PNG: the recording's image
// files, and the one PNG decoder of the simulator's `feed`, the live view's
// uploads and the recording reader.
#ifndef KT_RECORDING_PNG_GRAY_H
#define KT_RECORDING_PNG_GRAY_H

#include <cstddef>
#include <string>
#include <vector>

namespace ktrec {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height, row by row
};

// Encodes width x height bytes, row by row, as an 8-bit gray PNG, stored
// without compression: the recorder writes every captured image while the
// host goes on capturing, and deflate would cost more than the capture
// (any PNG tool compresses the files later). *png is replaced; its memory is
// reused. False for a size out of range.
bool encodeGrayPng(const unsigned char* pixels, int width, int height,
                   std::vector<unsigned char>* png, std::string* problem);

// Decoding, from memory or from a file, converts a PNG of any colour type
// and bit depth to 8-bit gray: colour by libpng's luminance conversion,
// palettes through their colours, 16-bit samples to 8 bits (a 16-bit file
// without gamma information counts as sRGB, as an 8-bit one does, so v*257
// becomes v), transparency composited on white. The sides must be 1 to
// kMaxImageSide (format.h), checked from the header before any pixel memory
// is taken. False with a one-line reason in *problem (printable ASCII, no
// file name: the caller names its source); *out is left as it was.

// PNG bytes in memory. Byte limits are the caller's, before it reads them.
bool decodeGrayPng(const unsigned char* data, std::size_t size, GrayImage* out,
                   std::string* problem);

// The regular file at `path` (opened as given, following symlinks like any
// open). Anything that is not a regular file is refused unread, so a FIFO
// or a device never blocks the caller.
bool readGrayPngFile(const std::string& path, GrayImage* out, std::string* problem);

}  // namespace ktrec

#endif  // KT_RECORDING_PNG_GRAY_H
