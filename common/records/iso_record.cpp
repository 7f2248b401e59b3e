// iso_record.cpp - ISO/IEC 19794-4 finger image records (see iso_record.h).
#include "common/records/iso_record.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/records/byte_order.h"
#include "common/records/image_data.h"

namespace ktrec {

namespace {

constexpr unsigned char kFormat[4] = {'F', 'I', 'R', 0};
constexpr unsigned char kVersion2005[4] = {'0', '1', '0', 0};
constexpr unsigned char kVersion2011[4] = {'0', '2', '0', 0};
constexpr int kScaleUnitsPpi = 1;
// The 2011 edition's device technology code "unknown or unspecified": the
// SDK does not say how its scanner senses.
constexpr int kTechnologyUnknown = 0;

// The 2005 edition's image acquisition level for a resolution: the
// settings at 8 bits per pixel of its table (125, 250, 500, 750, 1000 ppi).
int acquisitionLevel(int dpi) {
  if (dpi >= 1000) return 41;
  if (dpi >= 750) return 35;
  if (dpi >= 500) return 31;
  if (dpi >= 250) return 20;
  return 10;
}

// 0 to 100; 254 when none was measured.
int qualityByte(int quality) { return quality < 0 || quality > 100 ? 254 : quality; }

ktcap::Status checkCapture(const FingerCapture& capture) {
  if (!capture.image.wellFormed()) return ktcap::Status::error("the image is empty or malformed");
  if (capture.image.width > 0xFFFF || capture.image.height > 0xFFFF) {
    return ktcap::Status::error("the image is too large for a finger image record");
  }
  if (capture.xDpi < 1 || capture.xDpi > 0xFFFF || capture.yDpi < 1 || capture.yDpi > 0xFFFF) {
    return ktcap::Status::error("the resolution " + std::to_string(capture.xDpi) + "x" +
                                std::to_string(capture.yDpi) + " ppi cannot be recorded");
  }
  if (capture.fingerPosition < 0 || capture.fingerPosition > kMaxFingerPosition) {
    return ktcap::Status::error("finger position " + std::to_string(capture.fingerPosition) +
                                " is not 0 to 10");
  }
  return ktcap::Status::success();
}

void putBytes(std::vector<unsigned char>* out, const unsigned char* bytes, std::size_t size) {
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

int iso2005CompressionCode(Compression compression) {
  switch (compression) {
    case Compression::None:
      return 0;
    case Compression::Png:
      return 5;
    case Compression::J2kLossless:
    case Compression::J2k:
      return 4;
  }
  return 0;
}

int iso2011CompressionCode(Compression compression) {
  switch (compression) {
    case Compression::None:
      return 0;
    case Compression::J2k:
      return 4;
    case Compression::J2kLossless:
      return 5;
    case Compression::Png:
      return 6;
  }
  return 0;
}

ktcap::Status writeIso2005(const FingerCapture& capture, Compression compression, double ratio,
                           std::vector<unsigned char>* out) {
  KT_RETURN_IF_ERROR(checkCapture(capture));
  std::vector<unsigned char> data;
  KT_RETURN_IF_ERROR(encodeImageData(capture, compression, ratio, &data));
  const std::uint64_t blockLength = kIso2005FingerHeader + data.size();
  const std::uint64_t recordLength = kIso2005GeneralHeader + blockLength;
  if (recordLength > 0xFFFFFFFFFFFFull || blockLength > 0xFFFFFFFFull) {
    return ktcap::Status::error("the image is too large for a finger image record");
  }
  out->clear();
  out->reserve(static_cast<std::size_t>(recordLength));
  putBytes(out, kFormat, sizeof kFormat);
  putBytes(out, kVersion2005, sizeof kVersion2005);
  putBigEndian(out, recordLength, 6);
  putBigEndian(out, 0, 2);  // capture device ID: not reported
  putBigEndian(out, static_cast<std::uint64_t>(acquisitionLevel(capture.xDpi)), 2);
  putBigEndian(out, 1, 1);  // fingers
  putBigEndian(out, kScaleUnitsPpi, 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.xDpi), 2);  // scan resolution
  putBigEndian(out, static_cast<std::uint64_t>(capture.yDpi), 2);
  putBigEndian(out, static_cast<std::uint64_t>(capture.xDpi), 2);  // image resolution
  putBigEndian(out, static_cast<std::uint64_t>(capture.yDpi), 2);
  putBigEndian(out, 8, 1);  // pixel depth
  putBigEndian(out, static_cast<std::uint64_t>(iso2005CompressionCode(compression)), 1);
  putBigEndian(out, 0, 2);  // reserved

  putBigEndian(out, blockLength, 4);
  putBigEndian(out, static_cast<std::uint64_t>(capture.fingerPosition), 1);
  putBigEndian(out, 1, 1);  // views
  putBigEndian(out, 1, 1);  // view number
  putBigEndian(out, static_cast<std::uint64_t>(qualityByte(capture.quality)), 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.impression), 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.image.width), 2);
  putBigEndian(out, static_cast<std::uint64_t>(capture.image.height), 2);
  putBigEndian(out, 0, 1);  // reserved
  putBytes(out, data.data(), data.size());
  return ktcap::Status::success();
}

ktcap::Status writeIso2011(const FingerCapture& capture, Compression compression, double ratio,
                           std::vector<unsigned char>* out) {
  KT_RETURN_IF_ERROR(checkCapture(capture));
  std::vector<unsigned char> data;
  KT_RETURN_IF_ERROR(encodeImageData(capture, compression, ratio, &data));
  const bool hasQuality = capture.quality >= 0 && capture.quality <= 100;
  // Length, date and time, technology, vendor, type, quality blocks,
  // position, number, scale, four resolutions, depth, compression,
  // impression, two line lengths, data length.
  const std::uint64_t representationLength = 4 + 9 + 1 + 2 + 2 + 1 + (hasQuality ? 5 : 0) + 1 + 1 +
                                             1 + 8 + 1 + 1 + 1 + 4 + 4 + data.size();
  const std::uint64_t recordLength = kIso2011GeneralHeader + representationLength;
  if (recordLength > 0xFFFFFFFFull) {
    return ktcap::Status::error("the image is too large for a finger image record");
  }
  const UtcTime& t = capture.captured;
  out->clear();
  out->reserve(static_cast<std::size_t>(recordLength));
  putBytes(out, kFormat, sizeof kFormat);
  putBytes(out, kVersion2011, sizeof kVersion2011);
  putBigEndian(out, recordLength, 4);
  putBigEndian(out, 1, 2);  // representations
  putBigEndian(out, 0, 1);  // certification flag: no certification blocks
  putBigEndian(out, 1, 1);  // distinct finger positions

  putBigEndian(out, representationLength, 4);
  putBigEndian(out, static_cast<std::uint64_t>(t.year), 2);
  putBigEndian(out, static_cast<std::uint64_t>(t.month), 1);
  putBigEndian(out, static_cast<std::uint64_t>(t.day), 1);
  putBigEndian(out, static_cast<std::uint64_t>(t.hour), 1);
  putBigEndian(out, static_cast<std::uint64_t>(t.minute), 1);
  putBigEndian(out, static_cast<std::uint64_t>(t.second), 1);
  putBigEndian(out, static_cast<std::uint64_t>(t.millisecond), 2);
  putBigEndian(out, kTechnologyUnknown, 1);
  putBigEndian(out, 0, 2);  // device vendor: not reported
  putBigEndian(out, 0, 2);  // device type: not reported
  putBigEndian(out, hasQuality ? 1 : 0, 1);
  if (hasQuality) {
    putBigEndian(out, static_cast<std::uint64_t>(capture.quality), 1);
    putBigEndian(out, kQualityVendorUnregistered, 2);
    putBigEndian(out, kQualityAlgorithmId, 2);
  }
  putBigEndian(out, static_cast<std::uint64_t>(capture.fingerPosition), 1);
  putBigEndian(out, 1, 1);  // representation number
  putBigEndian(out, kScaleUnitsPpi, 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.xDpi), 2);  // capture sampling rate
  putBigEndian(out, static_cast<std::uint64_t>(capture.yDpi), 2);
  putBigEndian(out, static_cast<std::uint64_t>(capture.xDpi), 2);  // image sampling rate
  putBigEndian(out, static_cast<std::uint64_t>(capture.yDpi), 2);
  putBigEndian(out, 8, 1);  // bit depth
  putBigEndian(out, static_cast<std::uint64_t>(iso2011CompressionCode(compression)), 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.impression), 1);
  putBigEndian(out, static_cast<std::uint64_t>(capture.image.width), 2);
  putBigEndian(out, static_cast<std::uint64_t>(capture.image.height), 2);
  putBigEndian(out, data.size(), 4);
  putBytes(out, data.data(), data.size());
  return ktcap::Status::success();
}

}  // namespace ktrec
