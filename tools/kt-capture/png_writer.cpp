#include "png_writer.h"

#include <vector>

#include "common/image/atomic_file.h"
#include "common/image/png_codec.h"
#include "temporary_file.h"

namespace ktcap {

ktcap::Status writeCapturePng(const std::string& path, const ktimg::GrayImage& image, int xDpi,
                              int yDpi) {
  std::vector<unsigned char> png;
  const ktcap::Status encoded = ktimg::encodePng(image, ktimg::fastPng(xDpi, yDpi), &png);
  if (!encoded.ok())
    return ktcap::Status::error("cannot encode '" + path + "': " + encoded.message());
  ktimg::AtomicWriteOptions options;
  options.notes = temporaryFileNotes();
  return ktimg::writeFileAtomically(path, png.data(), png.size(), options);
}

}  // namespace ktcap
