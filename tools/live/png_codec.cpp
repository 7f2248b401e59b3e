// png_codec.cpp - through libpng's simplified API, which catches libpng's
// own longjmp errors and returns 0, so no jump crosses a C++ frame here.
#include "png_codec.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace ktcap::live {

namespace {

// libpng's message, printable ASCII only.
std::string messageOf(const png_image& image) {
  std::string text;
  for (std::size_t i = 0; i < sizeof image.message && image.message[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(image.message[i]);
    text += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  }
  return text.empty() ? std::string("unknown libpng error") : text;
}

}  // namespace

bool encodeGrayPng(const unsigned char* pixels, int width, int height, std::string* png,
                   std::string* problem) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_GRAY;
  image.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) == 0) {
    *problem = messageOf(image);
    png_image_free(&image);
    return false;
  }
  png->resize(size);
  if (png_image_write_to_memory(&image, &(*png)[0], &size, 0, pixels, 0, nullptr) == 0) {
    *problem = messageOf(image);
    png_image_free(&image);
    return false;
  }
  png->resize(size);
  return true;
}

bool decodeUploadedPng(const std::string& bytes, std::size_t maxBytes, int maxSide, GrayImage* out,
                       std::string* problem) {
  if (bytes.empty()) {
    *problem = "the file is empty";
    return false;
  }
  if (bytes.size() > maxBytes) {
    *problem = "the file has " + std::to_string(bytes.size()) + " bytes; at most " +
               std::to_string(maxBytes) + " are taken";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    *problem = "not a PNG file libpng can read: " + messageOf(image);
    png_image_free(&image);
    return false;
  }
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(maxSide) ||
      image.height > static_cast<png_uint_32>(maxSide)) {
    *problem = "the image is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               " pixels; sides must be 1 to " + std::to_string(maxSide);
    png_image_free(&image);
    return false;
  }
  // Set after the header is read: only then does libpng apply it to a
  // 16-bit file without gamma information of its own.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const png_color white = {255, 255, 255};
  if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) {
    *problem = "not a PNG file libpng can read: " + messageOf(image);
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  png_image_free(&image);
  return true;
}

}  // namespace ktcap::live
