// png_encode.cpp - gray PNG encoding (see png_codec.h).
//
// Level 0 writes the file directly: the rows in zlib's stored blocks, which
// costs two checksums over the image and nothing more. Every other level
// goes through libpng, which reports errors by longjmp to the setjmp in
// encodeCompressed(); only trivially destructible locals live there, and the
// output callback turns a failed allocation into a libpng error instead of
// letting an exception cross libpng's C frames.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "common/image/png_codec.h"

namespace ktimg {
namespace {

// zlib's stored blocks hold at most this many bytes each.
constexpr std::size_t kStoredBlock = 65535;

void putBigEndian(std::vector<unsigned char>* out, std::uint32_t value) {
  out->push_back(static_cast<unsigned char>(value >> 24));
  out->push_back(static_cast<unsigned char>(value >> 16));
  out->push_back(static_cast<unsigned char>(value >> 8));
  out->push_back(static_cast<unsigned char>(value));
}

void putBigEndian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Appends a chunk: length, type, data, and the CRC over type and data.
void putChunk(std::vector<unsigned char>* out, const char* type, const unsigned char* data,
              std::size_t size) {
  putBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeAt = out->size();
  out->insert(out->end(), type, type + 4);
  if (size > 0) out->insert(out->end(), data, data + size);
  putBigEndian(
      out, static_cast<std::uint32_t>(crc32(0, out->data() + typeAt, static_cast<uInt>(4 + size))));
}

void encodeStored(const unsigned char* pixels, int width, int height, const PngSettings& settings,
                  std::vector<unsigned char>* png) {
  // The rows as PNG stores them, filter type 0 (none) before each, go into
  // zlib stored blocks of at most 64 KiB, each with its 5-byte header.
  const std::size_t rowBytes = static_cast<std::size_t>(width) + 1;
  const std::size_t raw = rowBytes * static_cast<std::size_t>(height);
  const std::size_t blocks = (raw + kStoredBlock - 1) / kStoredBlock;
  const std::size_t idatSize = 2 + raw + 5 * blocks + 4;
  png->clear();
  png->reserve(8 + 25 + 21 + 12 + idatSize + 12);

  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->insert(png->end(), kSignature, kSignature + sizeof kSignature);
  unsigned char header[13];
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header + 4, static_cast<std::uint32_t>(height));
  const unsigned char rest[5] = {8, 0, 0, 0, 0};  // 8-bit gray, deflate, no interlace
  std::memcpy(header + 8, rest, sizeof rest);
  putChunk(png, "IHDR", header, sizeof header);
  if (settings.xDpi > 0 && settings.yDpi > 0) {
    unsigned char phys[9];
    putBigEndian(phys, static_cast<std::uint32_t>(pixelsPerMetre(settings.xDpi)));
    putBigEndian(phys + 4, static_cast<std::uint32_t>(pixelsPerMetre(settings.yDpi)));
    phys[8] = 1;  // the unit is the metre
    putChunk(png, "pHYs", phys, sizeof phys);
  }

  putBigEndian(png, static_cast<std::uint32_t>(idatSize));
  const std::size_t typeAt = png->size();
  png->insert(png->end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
  uLong adler = adler32(0, nullptr, 0);
  std::size_t leftInBlock = 0;
  std::size_t leftInStream = raw;
  // Appends stream bytes, opening a stored block whenever one is full.
  const auto put = [&](const unsigned char* data, std::size_t size) {
    adler = adler32(adler, data, static_cast<uInt>(size));
    while (size > 0) {
      if (leftInBlock == 0) {
        leftInBlock = std::min(kStoredBlock, leftInStream);
        leftInStream -= leftInBlock;
        const unsigned n = static_cast<unsigned>(leftInBlock);
        png->insert(
            png->end(),
            {static_cast<unsigned char>(leftInStream == 0 ? 1 : 0),
             static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8),
             static_cast<unsigned char>(~n & 0xFF), static_cast<unsigned char>((~n >> 8) & 0xFF)});
      }
      const std::size_t n = std::min(size, leftInBlock);
      png->insert(png->end(), data, data + n);
      data += n;
      size -= n;
      leftInBlock -= n;
    }
  };
  const unsigned char filterNone = 0;
  for (int y = 0; y < height; ++y) {
    put(&filterNone, 1);
    put(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
        static_cast<std::size_t>(width));
  }
  putBigEndian(png, static_cast<std::uint32_t>(adler));
  putBigEndian(png, static_cast<std::uint32_t>(
                        crc32(0, png->data() + typeAt, static_cast<uInt>(png->size() - typeAt))));
  putChunk(png, "IEND", nullptr, 0);
}

// What libpng's callbacks reach: the output, and the message of an error.
struct Output {
  std::vector<unsigned char>* png;
  char message[256];
};

void onError(png_structp png, png_const_charp message) {
  Output* output = static_cast<Output*>(png_get_error_ptr(png));
  std::snprintf(output->message, sizeof output->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t size) {
  Output* output = static_cast<Output*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    output->png->insert(output->png->end(), data, data + size);
  } catch (...) {
    grown = false;
  }
  // Outside the catch: png_error leaves by longjmp.
  if (!grown) png_error(png, "out of memory");
}

void onFlush(png_structp) {}

int filterOf(PngFilter filter) {
  switch (filter) {
    case PngFilter::None:
      return PNG_FILTER_NONE;
    case PngFilter::Sub:
      return PNG_FILTER_SUB;
    case PngFilter::Up:
      return PNG_FILTER_UP;
    case PngFilter::Adaptive:
      break;
  }
  return PNG_ALL_FILTERS;
}

// Only trivially destructible locals: libpng leaves through longjmp.
bool encodeCompressed(const unsigned char* pixels, int width, int height,
                      const PngSettings& settings, Output* output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, output, onError, onWarning);
  if (png == nullptr) {
    std::snprintf(output->message, sizeof output->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(output->message, sizeof output->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, output, onWrite, onFlush);
  png_set_compression_level(png, settings.level);
  if (settings.runLengthOnly) png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filterOf(settings.filter));
  // One IDAT chunk for a whole print of a few hundred KiB, not one per 8 KiB.
  png_set_compression_buffer_size(png, 256 * 1024);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (settings.xDpi > 0 && settings.yDpi > 0) {
    png_set_pHYs(png, info, static_cast<png_uint_32>(pixelsPerMetre(settings.xDpi)),
                 static_cast<png_uint_32>(pixelsPerMetre(settings.yDpi)), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

unsigned long pixelsPerMetre(int dpi) {
  return static_cast<unsigned long>(std::lround(dpi / 0.0254));
}

ktcap::Status encodePng(const unsigned char* pixels, int width, int height,
                        const PngSettings& settings, std::vector<unsigned char>* png) {
  // PNG's sides are 31-bit; the bound on their product keeps every size
  // computed here (rows, stored blocks, chunk lengths) within 32 bits.
  constexpr long long kMaxBytes = std::numeric_limits<std::int32_t>::max() / 2;
  if (pixels == nullptr || width < 1 || height < 1 ||
      static_cast<long long>(width) * (height + 1LL) > kMaxBytes) {
    return ktcap::Status::error("image size out of range");
  }
  if (settings.level < 0 || settings.level > 9) {
    return ktcap::Status::error("compression level out of range");
  }
  try {
    if (settings.level == 0) {
      encodeStored(pixels, width, height, settings, png);
      return ktcap::Status();
    }
    png->clear();
    // A filtered print compresses to well under its raw size; one reserve
    // mostly saves every regrowth.
    png->reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 + 1024);
  } catch (const std::bad_alloc&) {
    return ktcap::Status::error("out of memory");
  }
  Output output{png, {}};
  if (!encodeCompressed(pixels, width, height, settings, &output)) {
    return ktcap::Status::error(output.message);
  }
  return ktcap::Status();
}

}  // namespace ktimg
