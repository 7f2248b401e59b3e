// png_decode.cpp - gray PNG decoding (see png_codec.h).
//
// Decoding uses libpng's simplified png_image API, which catches libpng's
// errors itself (it reports them by longjmp inside libpng) and returns 0, so
// no jump ever crosses a C++ frame here. Memory and files differ only in how
// the reading begins.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/image/png_codec.h"

namespace ktimg {
namespace {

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
  ktcap::Status failure() const {
    std::string text;
    for (std::size_t i = 0; i < sizeof image.message && image.message[i] != '\0'; ++i) {
      const unsigned char c = static_cast<unsigned char>(image.message[i]);
      text += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    return ktcap::Status::error("not a readable PNG: " +
                                (text.empty() ? std::string("unknown libpng error") : text));
  }

  // The rest of the decoding, once png_image_begin_read_* returned `begun`.
  ktcap::Status decode(int begun, int maxSide, GrayImage* out) {
    if (begun == 0) return failure();
    const png_uint_32 limit = static_cast<png_uint_32>(maxSide < 1 ? 1 : maxSide);
    if (image.width < 1 || image.height < 1 || image.width > limit || image.height > limit) {
      return ktcap::Status::error("image is " + std::to_string(image.width) + "x" +
                                  std::to_string(image.height) + ", sides must be 1 to " +
                                  std::to_string(limit));
    }
    // Set after the header is read: only then does libpng apply it to 16-bit
    // files that carry no gamma of their own.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels;
    try {
      pixels.resize(PNG_IMAGE_SIZE(image));
    } catch (const std::bad_alloc&) {
      return ktcap::Status::error("out of memory");
    }
    const png_color white = {255, 255, 255};
    if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) return failure();
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels = std::move(pixels);
    return ktcap::Status();
  }
};

}  // namespace

ktcap::Status decodePng(const unsigned char* data, std::size_t size, int maxSide, GrayImage* out) {
  PngReading reading;
  return reading.decode(png_image_begin_read_from_memory(&reading.image, data, size), maxSide, out);
}

ktcap::Status readPngFile(const std::string& path, int maxSide, GrayImage* out) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ktcap::Status::error(std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ktcap::Status::error("not a regular file");
  }
  const std::unique_ptr<FILE, CloseFile> file(fdopen(fd, "rb"));
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    return ktcap::Status::error(std::strerror(error));
  }
  // Declared after the file, so that libpng lets go of it before it closes.
  PngReading reading;
  return reading.decode(png_image_begin_read_from_stdio(&reading.image, file.get()), maxSide, out);
}

}  // namespace ktimg
