// record_check.cpp - which kind of file it is, and the image check that
// every kind shares (see record_check.h).
#include "common/records/record_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/records/byte_order.h"
#include "common/records/check_parts.h"
#include "common/records/image_data.h"
#include "common/records/j2k_codec.h"

namespace ktrec {

namespace {

// The size a PNG gives itself in its IHDR chunk, which follows the
// signature; false when the bytes do not begin so (the decoder then says
// what is wrong) or a side is beyond what a PNG may hold.
bool pngStatedSize(const unsigned char* data, std::size_t size, int* width, int* height) {
  static const unsigned char kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                           0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  if (size < 24 || std::memcmp(data, kStart, sizeof kStart) != 0) return false;
  const std::uint64_t w = getBigEndian(data + 16, 4);
  const std::uint64_t h = getBigEndian(data + 20, 4);
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

RecordCheck checkRecord(const unsigned char* data, std::size_t size) {
  RecordCheck check;
  static const unsigned char kFir[4] = {'F', 'I', 'R', 0};
  if (size >= 8 && std::memcmp(data, kFir, 4) == 0) {
    if (std::memcmp(data + 4, "010", 4) == 0) {
      check.format = "iso2005";
      checkIso2005(data, size, &check);
    } else if (std::memcmp(data + 4, "020", 4) == 0) {
      check.format = "iso2011";
      checkIso2011(data, size, &check);
    } else {
      check.faults.push_back("offset 4: version is neither \"010\" (2005) nor \"020\" (2011)");
    }
    return check;
  }
  if (size >= 6 && std::memcmp(data, "1.001:", 6) == 0) {
    check.format = "ansi-nist";
    checkAnsiNist(data, size, &check);
    return check;
  }
  check.faults.push_back(
      "not a finger image record (\"FIR\" and a version) nor an ANSI/NIST transaction "
      "(\"1.001:\")");
  return check;
}

void checkImageData(Compression compression, const unsigned char* data, std::size_t size, int width,
                    int height, const std::string& where, RecordCheck* check) {
  const long long pixels = static_cast<long long>(width) * height;
  if (width > kMaxCheckedSide || height > kMaxCheckedSide || pixels > kMaxCheckedPixels) {
    check->faults.push_back(where + ": an image of " + std::to_string(width) + "x" +
                            std::to_string(height) + " pixels is too large to be checked here");
    return;
  }
  ktimg::GrayImage image;
  ktcap::Status status;
  if (compression == Compression::J2k || compression == Compression::J2kLossless) {
    // Decoded only within the record header's own size: what is larger
    // cannot match, and a small file cannot make the check take gigabytes.
    int stated = -1, statedHeight = -1;
    status = decodeJ2k(data, size, kMaxCheckedSide, &image, pixels, &stated, &statedHeight);
    if (!status.ok() && stated >= 0 && (stated != width || statedHeight != height)) {
      image.width = stated;
      image.height = statedHeight;
      status = ktcap::Status::success();
    }
  } else if (int statedWidth = 0, statedHeight = 0;
             compression == Compression::Png &&
             pngStatedSize(data, size, &statedWidth, &statedHeight) &&
             static_cast<long long>(statedWidth) * statedHeight > pixels) {
    // The same for PNG: one larger than the header says cannot match, and
    // is not decoded, so that a small file cannot make the check take
    // hundreds of megabytes.
    image.width = statedWidth;
    image.height = statedHeight;
    status = ktcap::Status::success();
  } else {
    status = decodeImageData(compression, data, size, width, height, kMaxCheckedSide, &image);
  }
  if (!status.ok()) {
    // The codec's own words, kept to one line.
    std::string why = status.message();
    for (char& c : why) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    check->faults.push_back(where + ": the image does not decode: " + why);
    return;
  }
  if (image.width != width || image.height != height) {
    check->faults.push_back(where + ": the image is " + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + " pixels, the header says " +
                            std::to_string(width) + "x" + std::to_string(height));
  }
}

std::string describeImage(int width, int height, int xDpi, int yDpi, const char* units,
                          const std::string& compression, int quality) {
  std::string text =
      std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(xDpi);
  if (yDpi != xDpi) text += "x" + std::to_string(yDpi);
  text += std::string(" ") + units + ", " + compression;
  if (quality >= 0 && quality <= 100) text += ", quality " + std::to_string(quality);
  return text;
}

}  // namespace ktrec
