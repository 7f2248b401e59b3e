// png_read.h - reads a PNG file as 8-bit gray for the control socket's
// `feed` command.
#ifndef KTSIM_PNG_READ_H
#define KTSIM_PNG_READ_H

#include <string>
#include <vector>

namespace ktsim {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height, row by row
};

// Reads the regular file at `path` (opened as given, following symlinks like
// any open) as a PNG and converts it to 8-bit gray: colour by libpng's
// luminance conversion, palettes through their colours, 16-bit samples to
// 8 bits (a 16-bit file without gamma information counts as sRGB, as an
// 8-bit one does), transparency composited on white. Anything that is not a
// regular file is refused unread, so a FIFO or a device never blocks the
// caller. Sides must be 1 to `maxSide`. Returns false with a one-line reason
// in *problem (no path in it; the caller names the file).
bool readPngGray(const std::string& path, int maxSide, GrayImage* out, std::string* problem);

}  // namespace ktsim

#endif  // KTSIM_PNG_READ_H
