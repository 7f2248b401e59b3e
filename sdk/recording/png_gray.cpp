// png_gray.cpp - 8-bit gray images to and from PNG (see png_gray.h).
//
// Encoding writes the file directly: the rows in zlib's stored blocks,
// uncompressed, which costs two checksums over the image and nothing more
// (deflate would cost the recorder more than the whole capture). Decoding
// uses libpng's simplified png_image API, which catches libpng's errors
// itself (it reports them by longjmp inside libpng) and returns 0, so no
// jump ever crosses a C++ frame here. Memory and files differ only in how
// the reading begins.
#include "recording/png_gray.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "recording/format.h"

namespace ktrec {
namespace {

// zlib's stored blocks hold at most this many bytes each.
constexpr std::size_t kStoredBlock = 65535;

void putBigEndian(std::vector<unsigned char>* out, std::uint32_t value) {
  out->push_back(static_cast<unsigned char>(value >> 24));
  out->push_back(static_cast<unsigned char>(value >> 16));
  out->push_back(static_cast<unsigned char>(value >> 8));
  out->push_back(static_cast<unsigned char>(value));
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

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};

// One decoding with libpng's simplified API, whichever source it begins
// from; png_image_free runs on every path.
struct PngReading {
  png_image image;

  PngReading() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~PngReading() { png_image_free(&image); }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;

  // libpng's message, made safe for a one-line reply.
  std::string message() const {
    std::string text;
    for (std::size_t i = 0; i < sizeof image.message && image.message[i] != '\0'; ++i) {
      const unsigned char c = static_cast<unsigned char>(image.message[i]);
      text += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    return "not a readable PNG: " + (text.empty() ? std::string("unknown libpng error") : text);
  }

  // The rest of the decoding, once png_image_begin_read_* returned `begun`.
  bool decode(int begun, GrayImage* out, std::string* problem) {
    if (begun == 0) {
      *problem = message();
      return false;
    }
    const png_uint_32 maxSide = static_cast<png_uint_32>(kMaxImageSide);
    if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide) {
      *problem = "image is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 ", sides must be 1 to " + std::to_string(kMaxImageSide);
      return false;
    }
    // Set after the header is read: only then does libpng apply it to 16-bit
    // files that carry no gamma of their own.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const png_color white = {255, 255, 255};
    if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) {
      *problem = message();
      return false;
    }
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels = std::move(pixels);
    return true;
  }
};

}  // namespace

bool encodeGrayPng(const unsigned char* pixels, int width, int height,
                   std::vector<unsigned char>* png, std::string* problem) {
  if (pixels == nullptr || width < 1 || height < 1 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    *problem = "image size out of range";
    return false;
  }
  // The rows as PNG stores them, filter type 0 (none) before each, go into
  // zlib stored blocks of at most 64 KiB, each with its 5-byte header.
  const std::size_t rowBytes = static_cast<std::size_t>(width) + 1;
  const std::size_t raw = rowBytes * static_cast<std::size_t>(height);
  const std::size_t blocks = (raw + kStoredBlock - 1) / kStoredBlock;
  const std::size_t idatSize = 2 + raw + 5 * blocks + 4;
  png->clear();
  png->reserve(8 + 25 + 12 + idatSize + 12);

  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->insert(png->end(), kSignature, kSignature + sizeof kSignature);
  unsigned char header[13];
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
    header[4 + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
  }
  const unsigned char rest[5] = {8, 0, 0, 0, 0};  // 8-bit gray, deflate, no interlace
  std::memcpy(header + 8, rest, sizeof rest);
  putChunk(png, "IHDR", header, sizeof header);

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
  return true;
}

bool decodeGrayPng(const unsigned char* data, std::size_t size, GrayImage* out,
                   std::string* problem) {
  PngReading reading;
  return reading.decode(png_image_begin_read_from_memory(&reading.image, data, size), out, problem);
}

bool readGrayPngFile(const std::string& path, GrayImage* out, std::string* problem) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return false;
  }
  const std::unique_ptr<FILE, CloseFile> file(fdopen(fd, "rb"));
  if (file == nullptr) {
    *problem = std::strerror(errno);
    close(fd);
    return false;
  }
  // Declared after the file, so that libpng lets go of it before it closes.
  PngReading reading;
  return reading.decode(png_image_begin_read_from_stdio(&reading.image, file.get()), out, problem);
}

}  // namespace ktrec
