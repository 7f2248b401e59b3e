#include "png_writer.h"

#include <vector>

#include "common/image/atomic_file.h"
#include "common/image/png_codec.h"
#include "temporary_file.h"

namespace ktcap {

kt::Status writeCapturePng(const std::string& path, const ktimg::GrayImage& image, int xDpi,
                           int yDpi) {
  std::vector<unsigned char> png;
  const kt::Status encoded = ktimg::encodePng(image, ktimg::fastPng(xDpi, yDpi), &png);
  if (!encoded.ok()) return kt::Status::error("cannot encode '" + path + "': " + encoded.message());
  ktimg::AtomicWriteOptions options;
  options.notes = temporaryFileNotes();
  return ktimg::writeFileAtomically(path, png.data(), png.size(), options);
}

}  // namespace ktcap
