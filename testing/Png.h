// Png.h - PNG files for tests, through libpng's simplified API (no longjmp
// through test code): writing test images, reading back what a program
// wrote, and taking chunks out of a file.
#ifndef KT_TESTING_PNG_H
#define KT_TESTING_PNG_H

#include <png.h>

#include <string>
#include <vector>

namespace kt {
namespace test {

// Writes a PNG. `format` is a PNG_FORMAT_* value; `colormap` is for the
// colormap formats.
bool writePng(const std::string& path, int width, int height, png_uint_32 format,
              const void* pixels, const void* colormap = nullptr, int colormapEntries = 0);

// The bytes of a PNG file of these pixels (as writePng); "" when libpng
// refused.
std::string pngBytes(int width, int height, png_uint_32 format, const void* pixels,
                     const void* colormap = nullptr, int colormapEntries = 0);
// The same for an image whose every sample byte is `value`.
std::string pngFilled(int width, int height, png_uint_32 format, unsigned char value);

// The bytes of a PNG file in `format` whose pixels show the gray values
// `gray` (width * height, row by row), for tests of conversion to gray:
// PNG_FORMAT_GRAY, _GA, _RGB, _RGBA, _RGB_COLORMAP (a palette in reverse
// order, so that an index taken for a gray value shows), or _LINEAR_Y as a
// 16-bit file without gamma chunks, whose samples v*257 count as sRGB.
// In the formats with alpha, the pixel at `transparentPixel` (when not -1)
// is fully transparent and every other one opaque. "" when libpng refused.
std::string pngShowingGray(int width, int height, png_uint_32 format,
                           const std::vector<unsigned char>& gray, int transparentPixel = -1);

// The bytes of an 8-bit gray PNG file of these pixels, Adam7 interlaced
// (libpng's simplified API writes no interlaced files).
std::string interlacedGrayPng(int width, int height, const unsigned char* pixels);

// A PNG file's bytes without the chunks of these types (4-letter names):
// for example a 16-bit file that carries no gamma of its own.
std::string withoutChunks(const std::string& png, const std::vector<std::string>& types);

// What a PNG file says about itself: the header fields straight from the
// chunks, and whether libpng (which checks every CRC and the compressed
// stream) decodes the whole image.
struct PngFacts {
  bool decoded = false;
  std::string problem;  // why not, when not
  unsigned width = 0;
  unsigned height = 0;
  int bitDepth = -1;
  int colorType = -1;
  bool hasPhys = false;
  unsigned long physX = 0;
  unsigned long physY = 0;
  int physUnit = -1;
};
PngFacts readPng(const std::string& path);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_PNG_H
