#include "testing/Png.h"

#include <zlib.h>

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

std::string pngBytes(int width, int height, png_uint_32 format, const void* pixels,
                     const void* colormap, int colormapEntries) {
  png_image image = imageOf(width, height, format);
  image.colormap_entries = static_cast<png_uint_32>(colormapEntries);
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap) == 0) return "";
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, &bytes[0], &size, 0, pixels, 0, colormap) == 0) return "";
  bytes.resize(size);
  return bytes;
}

std::string pngFilled(int width, int height, png_uint_32 format, unsigned char value) {
  png_image image = imageOf(width, height, format);
  const std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image), value);
  return pngBytes(width, height, format, pixels.data());
}

std::string pngShowingGray(int width, int height, png_uint_32 format,
                           const std::vector<unsigned char>& gray, int transparentPixel) {
  if (format == PNG_FORMAT_LINEAR_Y) {
    std::vector<png_uint_16> wide;
    for (unsigned char v : gray) wide.push_back(static_cast<png_uint_16>(v * 257));
    // libpng writes 16-bit data as linear light and says so in these chunks.
    return withoutChunks(pngBytes(width, height, format, wide.data()), {"gAMA", "cHRM", "sRGB"});
  }
  std::vector<unsigned char> colormap;
  for (int i = 0; i < 256; ++i) {
    colormap.insert(colormap.end(), 3, static_cast<unsigned char>(255 - i));
  }
  std::vector<unsigned char> samples;
  for (std::size_t i = 0; i < gray.size(); ++i) {
    const unsigned char v = gray[i];
    const unsigned char alpha = static_cast<int>(i) == transparentPixel ? 0 : 255;
    switch (format) {
      case PNG_FORMAT_GA:
        samples.insert(samples.end(), {v, alpha});
        break;
      case PNG_FORMAT_RGB:
        samples.insert(samples.end(), {v, v, v});
        break;
      case PNG_FORMAT_RGBA:
        samples.insert(samples.end(), {v, v, v, alpha});
        break;
      case PNG_FORMAT_RGB_COLORMAP:
        samples.push_back(static_cast<unsigned char>(255 - v));
        break;
      default:
        samples.push_back(v);
    }
  }
  const bool palette = format == PNG_FORMAT_RGB_COLORMAP;
  return pngBytes(width, height, format, samples.data(), palette ? colormap.data() : nullptr,
                  palette ? 256 : 0);
}

std::string interlacedGrayPng(int width, int height, const unsigned char* pixels) {
  // Adam7: each pass takes every dx-th pixel from x0 of every dy-th row from
  // y0; a pass that takes no pixel has no rows at all.
  static const int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string raw;
  for (const auto& pass : kPasses) {
    if (pass[0] >= width || pass[1] >= height) continue;
    for (int y = pass[1]; y < height; y += pass[3]) {
      raw += '\0';  // filter type none
      for (int x = pass[0]; x < width; x += pass[2]) {
        raw += static_cast<char>(pixels[static_cast<std::size_t>(y) * width + x]);
      }
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
               reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    return "";
  }
  packed.resize(packedSize);

  const auto bigEndian = [](unsigned long value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return bigEndian(data.size()) + body + bigEndian(crc);
  };
  // 8-bit gray, deflate, adaptive filtering, Adam7.
  const std::string header = bigEndian(static_cast<unsigned long>(width)) +
                             bigEndian(static_cast<unsigned long>(height)) +
                             std::string("\x08\x00\x00\x00\x01", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
         chunk("IEND", "");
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
