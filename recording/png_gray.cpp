// png_gray.cpp - gray PNG in memory (see png_gray.h).
//
// Encoding uses libpng's full API for control over the compression; errors
// leave through longjmp, so encodeRows keeps only trivially destructible
// locals. Decoding uses the simplified png_image API, which catches libpng's
// errors itself and returns 0.
#include "recording/png_gray.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "recording/format.h"

namespace ktrec {
namespace {

struct WriteState {
  std::vector<unsigned char>* out;
  char message[200];
};

void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

void onFlush(png_structp) {}

bool encodeRows(const unsigned char* pixels, int width, int height, WriteState* state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, onError, onWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, state, onWrite, onFlush);
  // Fingerprint images are noisy: row filters and a deep deflate search buy
  // little and cost most of the encoder's time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encodeGrayPng(const unsigned char* pixels, int width, int height,
                   std::vector<unsigned char>* png, std::string* problem) {
  if (pixels == nullptr || width < 1 || height < 1 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    *problem = "image size out of range";
    return false;
  }
  png->clear();
  png->reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 + 1024);
  WriteState state{png, "out of memory"};
  if (!encodeRows(pixels, width, height, &state)) {
    *problem = state.message;
    return false;
  }
  return true;
}

bool decodeGrayPng(const unsigned char* data, std::size_t size, int maxSide, int* width,
                   int* height, std::vector<unsigned char>* pixels, std::string* problem) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    *problem = std::string("not a readable PNG: ") + image.message;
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
  image.format = PNG_FORMAT_GRAY;
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  const png_color white = {255, 255, 255};
  if (png_image_finish_read(&image, &white, pixels->data(), 0, nullptr) == 0) {
    *problem = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  png_image_free(&image);
  return true;
}

}  // namespace ktrec
