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
std::string pngBytes(int width, int height, png_uint_32 format, const void* pixels);
// The same for an image whose every sample byte is `value`.
std::string pngFilled(int width, int height, png_uint_32 format, unsigned char value);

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
