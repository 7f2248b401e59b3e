// png_encode_zlib.cpp - gray PNG encoding over zlib alone (see png_codec.h),
// for builds without libpng (the Windows build: Debian packages zlib for
// MinGW-w64, not libpng). An 8-bit gray PNG is a signature, IHDR, an
// optional pHYs, one IDAT of the deflated rows and IEND; each row is
// written with filter None, Sub or Up (Adaptive uses Up here).
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "common/image/png_codec.h"

namespace ktimg {
namespace {

void putBigEndian(std::vector<unsigned char>* out, std::uint32_t value) {
  out->push_back(static_cast<unsigned char>(value >> 24));
  out->push_back(static_cast<unsigned char>(value >> 16));
  out->push_back(static_cast<unsigned char>(value >> 8));
  out->push_back(static_cast<unsigned char>(value));
}

void putChunk(std::vector<unsigned char>* out, const char* type, const unsigned char* data,
              std::size_t size) {
  putBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (size > 0) out->insert(out->end(), data, data + size);
  const uLong crc = crc32(0L, out->data() + start, static_cast<uInt>(size + 4));
  putBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

unsigned long pixelsPerMetre(int dpi) {
  return static_cast<unsigned long>(std::lround(dpi / 0.0254));
}

ktcap::Status encodePng(const unsigned char* pixels, int width, int height,
                        const PngSettings& settings, std::vector<unsigned char>* png) {
  if (width <= 0 || height <= 0 || pixels == nullptr) return ktcap::Status::error("bad image size");
  const std::size_t rowBytes = static_cast<std::size_t>(width) + 1;
  if (static_cast<std::size_t>(height) > std::numeric_limits<uLong>::max() / rowBytes / 2) {
    return ktcap::Status::error("image too large");
  }
  try {
    // The rows with their filter bytes.
    std::vector<unsigned char> raw(rowBytes * static_cast<std::size_t>(height));
    const PngFilter filter = settings.level == 0 ? PngFilter::None : settings.filter;
    for (int y = 0; y < height; ++y) {
      unsigned char* row = raw.data() + rowBytes * static_cast<std::size_t>(y);
      const unsigned char* in =
          pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
      if (filter == PngFilter::Sub) {
        row[0] = 1;  // Sub: each byte less the one to its left
        row[1] = in[0];
        for (int x = 1; x < width; ++x) row[1 + x] = static_cast<unsigned char>(in[x] - in[x - 1]);
      } else if (filter != PngFilter::None && y > 0) {
        row[0] = 2;  // Up: each byte less the one above it
        const unsigned char* above = in - width;
        for (int x = 0; x < width; ++x) row[1 + x] = static_cast<unsigned char>(in[x] - above[x]);
      } else {
        row[0] = 0;
        std::memcpy(row + 1, in, static_cast<std::size_t>(width));
      }
    }
    uLongf deflatedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> deflated(deflatedSize);
    const int level = settings.level < 0 ? 0 : settings.level > 9 ? 9 : settings.level;
    // The strategy libpng is given for the same settings: run lengths only
    // (Z_RLE) deflate a print's rows as well at a fraction of the time.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8,
                     settings.runLengthOnly ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) {
      return ktcap::Status::error("zlib could not compress the image");
    }
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    const int deflatedAll = deflate(&stream, Z_FINISH);
    deflatedSize = stream.total_out;
    deflateEnd(&stream);
    if (deflatedAll != Z_STREAM_END) {
      return ktcap::Status::error("zlib could not compress the image");
    }

    png->clear();
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png->insert(png->end(), kSignature, kSignature + 8);
    std::vector<unsigned char> header;
    putBigEndian(&header, static_cast<std::uint32_t>(width));
    putBigEndian(&header, static_cast<std::uint32_t>(height));
    const unsigned char rest[5] = {8, 0, 0, 0, 0};  // 8-bit gray, deflate, no interlace
    header.insert(header.end(), rest, rest + 5);
    putChunk(png, "IHDR", header.data(), header.size());
    if (settings.xDpi > 0 && settings.yDpi > 0) {
      std::vector<unsigned char> phys;
      putBigEndian(&phys, static_cast<std::uint32_t>(pixelsPerMetre(settings.xDpi)));
      putBigEndian(&phys, static_cast<std::uint32_t>(pixelsPerMetre(settings.yDpi)));
      phys.push_back(1);  // the unit is the metre
      putChunk(png, "pHYs", phys.data(), phys.size());
    }
    putChunk(png, "IDAT", deflated.data(), deflatedSize);
    putChunk(png, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    return ktcap::Status::error("out of memory");
  }
  return ktcap::Status::success();
}

}  // namespace ktimg
