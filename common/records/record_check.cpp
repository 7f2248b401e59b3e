// record_check.cpp - which kind of file it is, and the image check that
// every kind shares (see record_check.h).
#include "common/records/record_check.h"

#include <cstring>
#include <string>

#include "common/records/check_parts.h"
#include "common/records/image_data.h"
#include "common/records/j2k_codec.h"

namespace ktrec {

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
