#include "testing/Png.h"

#include <cstring>

#include "testing/Files.h"

namespace kt {
namespace test {
namespace {

unsigned long bigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 3]));
}

// A png_image that describes pixels of this size and format.
png_image imageOf(int width, int height, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  return image;
}

}  // namespace

bool writePng(const std::string& path, int width, int height, png_uint_32 format,
              const void* pixels, const void* colormap, int colormapEntries) {
  png_image image = imageOf(width, height, format);
  image.colormap_entries = static_cast<png_uint_32>(colormapEntries);
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap);
  png_image_free(&image);
  return ok != 0;
}

std::string pngBytes(int width, int height, png_uint_32 format, const void* pixels) {
  png_image image = imageOf(width, height, format);
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) == 0) return "";
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, &bytes[0], &size, 0, pixels, 0, nullptr) == 0) return "";
  bytes.resize(size);
  return bytes;
}

std::string pngFilled(int width, int height, png_uint_32 format, unsigned char value) {
  png_image image = imageOf(width, height, format);
  const std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image), value);
  return pngBytes(width, height, format, pixels.data());
}

std::string withoutChunks(const std::string& png, const std::vector<std::string>& types) {
  std::string out = png.substr(0, 8);
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = bigEndian32(png, at);
    const std::string type = png.substr(at + 4, 4);
    bool drop = false;
    for (const std::string& t : types) drop = drop || t == type;
    if (!drop) out += png.substr(at, 12 + length);
    at += 12 + length;
  }
  return out;
}

PngFacts readPng(const std::string& path) {
  PngFacts facts;
  const std::string bytes = readFile(path);
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) {
    facts.problem = "not a PNG file";
    return facts;
  }
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const unsigned long length = bigEndian32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (data + length + 4 > bytes.size()) break;
    if (type == "IHDR" && length >= 13) {
      facts.width = static_cast<unsigned>(bigEndian32(bytes, data));
      facts.height = static_cast<unsigned>(bigEndian32(bytes, data + 4));
      facts.bitDepth = static_cast<unsigned char>(bytes[data + 8]);
      facts.colorType = static_cast<unsigned char>(bytes[data + 9]);
    } else if (type == "pHYs" && length == 9) {
      facts.hasPhys = true;
      facts.physX = bigEndian32(bytes, data);
      facts.physY = bigEndian32(bytes, data + 4);
      facts.physUnit = static_cast<unsigned char>(bytes[data + 8]);
    }
    at = data + length + 4;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    facts.problem = image.message;
    return facts;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    facts.problem = image.message;
    png_image_free(&image);
    return facts;
  }
  facts.decoded = true;
  return facts;
}

}  // namespace test
}  // namespace kt
