// image_data.cpp - the image as a record holds it (see image_data.h).
#include "common/records/image_data.h"

#include <string>

#include "common/image/png_codec.h"
#include "common/records/j2k_codec.h"

namespace ktrec {

ktcap::Status encodeImageData(const FingerCapture& capture, Compression compression, double ratio,
                              std::vector<unsigned char>* out) {
  const ktimg::GrayImage& image = capture.image;
  if (!image.wellFormed()) return ktcap::Status::error("the image is empty or malformed");
  switch (compression) {
    case Compression::None:
      *out = image.pixels;
      return ktcap::Status::success();
    case Compression::Png:
      return ktimg::encodePng(image, ktimg::fastPng(capture.xDpi, capture.yDpi), out);
    case Compression::J2kLossless:
    case Compression::J2k: {
      J2kSettings settings;
      settings.lossless = compression == Compression::J2kLossless;
      settings.ratio = ratio;
      return encodeJ2k(image, settings, out);
    }
  }
  return ktcap::Status::error("unknown compression");
}

ktcap::Status decodeImageData(Compression compression, const unsigned char* data, std::size_t size,
                              int width, int height, int maxSide, ktimg::GrayImage* out,
                              long long maxPixels) {
  switch (compression) {
    case Compression::None: {
      const std::size_t expected =
          static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (width < 1 || height < 1 || size != expected) {
        return ktcap::Status::error("raw image data of " + std::to_string(size) + " bytes for " +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    " pixels (" + std::to_string(expected) + " bytes)");
      }
      out->width = width;
      out->height = height;
      out->pixels.assign(data, data + size);
      return ktcap::Status::success();
    }
    case Compression::Png: {
      ktcap::Status status = ktimg::decodePng(data, size, maxSide, out);
      if (!status.ok()) return ktcap::Status::error("PNG: " + status.message());
      return status;
    }
    case Compression::J2kLossless:
    case Compression::J2k:
      return decodeJ2k(data, size, maxSide, out, maxPixels);
  }
  return ktcap::Status::error("unknown compression");
}

}  // namespace ktrec
