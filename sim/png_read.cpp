// png_read.cpp - PNG files to 8-bit gray (see png_read.h).
//
// libpng reports errors by longjmp. Its simplified png_image API catches
// them inside libpng and returns 0, so no jump ever crosses a C++ frame here.
#include "png_read.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ktsim {
namespace {

// libpng's message, made safe for a one-line reply.
std::string pngMessage(const png_image& image) {
  std::string text;
  for (size_t i = 0; i < sizeof image.message && image.message[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(image.message[i]);
    text += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
  }
  return text.empty() ? std::string("unknown libpng error") : text;
}

class File {
 public:
  explicit File(FILE* f) : file(f) {}
  ~File() {
    if (file != nullptr) std::fclose(file);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return file; }

 private:
  FILE* file;
};

}  // namespace

bool readPngGray(const std::string& path, int maxSide, GrayImage* out, std::string* problem) {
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
  File file(fdopen(fd, "rb"));
  if (file.get() == nullptr) {
    *problem = std::strerror(errno);
    close(fd);
    return false;
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_stdio(&image, file.get()) == 0) {
    *problem = "not a readable PNG: " + pngMessage(image);
    png_image_free(&image);
    return false;
  }
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(maxSide) ||
      image.height > static_cast<png_uint_32>(maxSide)) {
    *problem = "image is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               ", sides must be 1 to " + std::to_string(maxSide);
    png_image_free(&image);
    return false;
  }
  // Read after the header: only then does libpng apply it to 16-bit files
  // that carry no gamma of their own.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const png_color white = {255, 255, 255};
  if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) {
    *problem = "not a readable PNG: " + pngMessage(image);
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  png_image_free(&image);
  return true;
}

}  // namespace ktsim
