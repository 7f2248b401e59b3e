// png_writer.h - 8-bit grayscale images and their atomic PNG files.
#ifndef KT_TOOLS_PNG_WRITER_H
#define KT_TOOLS_PNG_WRITER_H

#include <string>
#include <vector>

namespace ktcap {

// One byte per pixel, row by row.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// Pixels per metre for a resolution in dots per inch, as the pHYs chunk
// stores it.
unsigned long pixelsPerMetre(int dpi);

// Writes `image` to `path` as an 8-bit grayscale PNG, with the resolution in
// the pHYs chunk when both values (dots per inch) are above 0. The file appears complete or not at
// all: the data goes to a temporary file in the same folder, is flushed to disk and renamed over
// `path`. Returns "" on success, else a message; no temporary file is left.
std::string writeGrayPngAtomically(const std::string& path, const GrayImage& image, int xDpi,
                                   int yDpi);

// Call once before any other thread starts: new files get the usual
// permissions (0666 less the umask) instead of mkstemp's 0600.
void captureFileModeFromUmask();

}  // namespace ktcap

#endif  // KT_TOOLS_PNG_WRITER_H
