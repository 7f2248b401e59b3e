// iso_record_check.cpp - ISO/IEC 19794-4 records of both editions read back
// field by field (see record_check.h).
#include <cstdint>
#include <string>

#include "common/records/byte_order.h"
#include "common/records/check_parts.h"
#include "common/records/iso_record.h"

namespace ktrec {

namespace {

// A field read at a known offset; faults name the offset and the field.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size, RecordCheck* check)
      : data(data), size(size), check(check) {}

  bool has(std::size_t offset, std::size_t bytes) const {
    return offset <= size && bytes <= size - offset;
  }
  std::uint64_t at(std::size_t offset, int bytes) const {
    return getBigEndian(data + offset, bytes);
  }

  void fault(std::size_t offset, const std::string& text) {
    check->faults.push_back("offset " + std::to_string(offset) + ": " + text);
  }
  // A field whose value must lie in [low, high].
  std::uint64_t range(std::size_t offset, int bytes, const char* name, std::uint64_t low,
                      std::uint64_t high) {
    const std::uint64_t value = at(offset, bytes);
    if (value < low || value > high) {
      fault(offset, std::string(name) + " is " + std::to_string(value) + ", not " +
                        std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
  }
  // A field that must be zero.
  void zero(std::size_t offset, int bytes, const char* name) {
    const std::uint64_t value = at(offset, bytes);
    if (value != 0) fault(offset, std::string(name) + " is " + std::to_string(value) + ", not 0");
  }

  const unsigned char* const data;
  const std::size_t size;
  RecordCheck* const check;
};

bool validFingerPosition(std::uint64_t code) {
  return code <= 15 || (code >= 20 && code <= 38) || (code >= 40 && code <= 50);
}

bool validQuality(std::uint64_t q) { return q <= 100 || q == 254 || q == 255; }

void checkPosition(Reader* r, std::size_t offset) {
  const std::uint64_t position = r->at(offset, 1);
  if (!validFingerPosition(position)) {
    r->fault(offset, "finger position " + std::to_string(position) + " is no finger or palm code");
  }
}

}  // namespace

void checkIso2005(const unsigned char* data, std::size_t size, RecordCheck* check) {
  Reader r(data, size, check);
  if (!r.has(0, kIso2005GeneralHeader)) {
    r.fault(0, "the file is " + std::to_string(size) + " bytes, shorter than the " +
                   std::to_string(kIso2005GeneralHeader) + "-byte general header");
    return;
  }
  const std::uint64_t recordLength = r.at(8, 6);
  if (recordLength != size) {
    r.fault(8, "record length " + std::to_string(recordLength) + ", but the file is " +
                   std::to_string(size) + " bytes");
  }
  const std::uint64_t level = r.at(16, 2);
  if (level != 10 && level != 20 && level != 30 && level != 31 && level != 35 && level != 40 &&
      level != 41) {
    r.fault(16, "image acquisition level " + std::to_string(level) +
                    " is none of 10, 20, 30, 31, 35, 40, 41");
  }
  const std::uint64_t fingers = r.range(18, 1, "number of fingers", 1, 255);
  const std::uint64_t units = r.range(19, 1, "scale units", 1, 2);
  r.range(20, 2, "horizontal scan resolution", 1, 0xFFFF);
  r.range(22, 2, "vertical scan resolution", 1, 0xFFFF);
  const int xRes = static_cast<int>(r.range(24, 2, "horizontal image resolution", 1, 0xFFFF));
  const int yRes = static_cast<int>(r.range(26, 2, "vertical image resolution", 1, 0xFFFF));
  const std::uint64_t depth = r.range(28, 1, "pixel depth", 1, 16);
  const std::uint64_t code = r.range(29, 1, "image compression", 0, 5);
  r.zero(30, 2, "reserved");

  std::size_t offset = kIso2005GeneralHeader;
  std::uint64_t blocks = 0;
  std::string summary;
  while (offset < size && blocks < fingers) {
    if (!r.has(offset, kIso2005FingerHeader)) {
      r.fault(offset, "finger header " + std::to_string(blocks + 1) +
                          " is cut short: " + std::to_string(size - offset) +
                          " bytes left of its " + std::to_string(kIso2005FingerHeader));
      return;
    }
    const std::uint64_t blockLength = r.at(offset, 4);
    const bool blockFits = blockLength >= kIso2005FingerHeader && r.has(offset, blockLength);
    if (!blockFits) {
      r.fault(offset, "finger data block length " + std::to_string(blockLength) +
                          (blockLength < kIso2005FingerHeader
                               ? " is shorter than its header"
                               : " runs past the end of the file (" +
                                     std::to_string(size - offset) + " bytes left)"));
    }
    checkPosition(&r, offset + 4);
    const std::uint64_t views = r.range(offset + 5, 1, "count of views", 1, 255);
    r.range(offset + 6, 1, "view number", 1, views);
    const std::uint64_t quality = r.at(offset + 7, 1);
    if (!validQuality(quality)) {
      r.fault(offset + 7,
              "finger quality " + std::to_string(quality) + " is not 0 to 100 (or 254, 255)");
    }
    const std::uint64_t impression = r.at(offset + 8, 1);
    if (impression > 3 && impression != 8 && impression != 9) {
      r.fault(offset + 8, "impression type " + std::to_string(impression) + " is no 2005 code");
    }
    const int width = static_cast<int>(r.range(offset + 9, 2, "horizontal line length", 1, 0xFFFF));
    const int height = static_cast<int>(r.range(offset + 11, 2, "vertical line length", 1, 0xFFFF));
    r.zero(offset + 13, 1, "reserved");
    if (!blockFits) return;
    const std::size_t dataOffset = offset + kIso2005FingerHeader;
    const std::size_t dataSize = static_cast<std::size_t>(blockLength) - kIso2005FingerHeader;
    const std::string where = "offset " + std::to_string(dataOffset);
    Compression compression = Compression::None;
    const char* name = nullptr;
    switch (code) {
      case 0:
        compression = Compression::None;
        name = "none";
        break;
      case 4:
        compression = Compression::J2kLossless;
        name = "j2k";
        break;
      case 5:
        compression = Compression::Png;
        name = "png";
        break;
      default:
        break;
    }
    if (name == nullptr) {
      name = code == 1 ? "bit-packed" : code == 2 ? "wsq" : "jpeg";
      summary += std::string(summary.empty() ? "" : "; ") + "image data not decoded (" + name + ")";
    } else if (code == 0 && depth != 8) {
      r.fault(29, "uncompressed data of pixel depth " + std::to_string(depth) +
                      " is not checked (only 8)");
    } else if (width > 0 && height > 0) {
      checkImageData(compression, data + dataOffset, dataSize, width, height, where, check);
    }
    if (!summary.empty()) summary += "; ";
    summary += describeImage(width, height, xRes, yRes, units == 1 ? "ppi" : "ppcm", name,
                             static_cast<int>(quality));
    offset += static_cast<std::size_t>(blockLength);
    ++blocks;
  }
  if (blocks < fingers) {
    r.fault(18, "number of fingers " + std::to_string(fingers) + ", but the file holds " +
                    std::to_string(blocks) + " finger blocks");
  }
  if (offset < size) {
    r.fault(offset, std::to_string(size - offset) + " bytes after the last finger block");
  }
  check->summary = summary;
}

void checkIso2011(const unsigned char* data, std::size_t size, RecordCheck* check) {
  Reader r(data, size, check);
  if (!r.has(0, kIso2011GeneralHeader)) {
    r.fault(0, "the file is " + std::to_string(size) + " bytes, shorter than the " +
                   std::to_string(kIso2011GeneralHeader) + "-byte general header");
    return;
  }
  const std::uint64_t recordLength = r.at(8, 4);
  if (recordLength != size) {
    r.fault(8, "record length " + std::to_string(recordLength) + ", but the file is " +
                   std::to_string(size) + " bytes");
  }
  const std::uint64_t representations = r.range(12, 2, "number of representations", 1, 0xFFFF);
  const std::uint64_t certified = r.range(14, 1, "certification flag", 0, 1);
  r.range(15, 1, "number of distinct finger positions", 1, 255);

  std::size_t offset = kIso2011GeneralHeader;
  std::uint64_t count = 0;
  std::string summary;
  while (offset < size && count < representations) {
    const std::string which = "representation " + std::to_string(count + 1);
    // The fixed part up to the quality blocks.
    if (!r.has(offset, 19)) {
      r.fault(offset, which + " is cut short in its header");
      return;
    }
    const std::uint64_t length = r.at(offset, 4);
    const bool fits = length >= 19 && r.has(offset, length);
    if (!fits) {
      r.fault(offset, which + " length " + std::to_string(length) +
                          (length < 19 ? " is shorter than its header"
                                       : " runs past the end of the file (" +
                                             std::to_string(size - offset) + " bytes left)"));
      return;
    }
    const std::size_t end = offset + static_cast<std::size_t>(length);
    const std::uint64_t year = r.at(offset + 4, 2);
    const std::uint64_t month = r.at(offset + 6, 1);
    if (!(year == 0xFFFF && month == 0xFF)) {  // all ones: no date given
      r.range(offset + 4, 2, "capture year", 1, 9999);
      r.range(offset + 6, 1, "capture month", 1, 12);
      r.range(offset + 7, 1, "capture day", 1, 31);
      r.range(offset + 8, 1, "capture hour", 0, 23);
      r.range(offset + 9, 1, "capture minute", 0, 59);
      r.range(offset + 10, 1, "capture second", 0, 59);
      r.range(offset + 11, 2, "capture millisecond", 0, 999);
    }
    r.range(offset + 13, 1, "capture device technology", 0, 20);
    std::size_t p = offset + 18;
    const std::uint64_t qualityBlocks = r.at(offset + 18, 1);
    ++p;
    int quality = -1;
    if (p + 5 * qualityBlocks > end) {
      r.fault(offset + 18,
              which + ": " + std::to_string(qualityBlocks) + " quality blocks run past its end");
      return;
    }
    for (std::uint64_t q = 0; q < qualityBlocks; ++q, p += 5) {
      const std::uint64_t score = r.at(p, 1);
      if (score > 100 && score != 255) {
        r.fault(p, "quality score " + std::to_string(score) + " is not 0 to 100 (or 255)");
      }
      if (q == 0) quality = static_cast<int>(score);
    }
    if (certified == 1) {
      if (p + 1 > end || p + 1 + 3 * static_cast<std::size_t>(r.at(p, 1)) > end) {
        r.fault(p, which + ": certification blocks run past its end");
        return;
      }
      p += 1 + 3 * static_cast<std::size_t>(r.at(p, 1));
    }
    // Position through the image data length: 22 bytes.
    if (p + 22 > end) {
      r.fault(p, which + " is cut short before its image header ends");
      return;
    }
    checkPosition(&r, p);
    r.range(p + 1, 1, "representation number", 1, 255);
    const std::uint64_t units = r.range(p + 2, 1, "scale units", 1, 2);
    r.range(p + 3, 2, "horizontal capture sampling rate", 1, 0xFFFF);
    r.range(p + 5, 2, "vertical capture sampling rate", 1, 0xFFFF);
    const int xRes =
        static_cast<int>(r.range(p + 7, 2, "horizontal image sampling rate", 1, 0xFFFF));
    const int yRes = static_cast<int>(r.range(p + 9, 2, "vertical image sampling rate", 1, 0xFFFF));
    const std::uint64_t depth = r.range(p + 11, 1, "bit depth", 1, 16);
    const std::uint64_t code = r.range(p + 12, 1, "image compression", 0, 6);
    r.range(p + 13, 1, "impression type", 0, 29);
    const int width = static_cast<int>(r.range(p + 14, 2, "horizontal line length", 1, 0xFFFF));
    const int height = static_cast<int>(r.range(p + 16, 2, "vertical line length", 1, 0xFFFF));
    const std::uint64_t dataLength = r.at(p + 18, 4);
    const std::size_t dataOffset = p + 22;
    if (dataLength > end - dataOffset) {
      r.fault(p + 18, "image data length " + std::to_string(dataLength) + ", but " +
                          std::to_string(end - dataOffset) + " bytes are left in " + which);
      return;
    }
    const std::size_t dataEnd = dataOffset + static_cast<std::size_t>(dataLength);
    Compression compression = Compression::None;
    const char* name = nullptr;
    switch (code) {
      case 0:
        name = "none";
        break;
      case 4:
        compression = Compression::J2k;
        name = "j2k";
        break;
      case 5:
        compression = Compression::J2kLossless;
        name = "j2k-lossless";
        break;
      case 6:
        compression = Compression::Png;
        name = "png";
        break;
      default:
        break;
    }
    if (name == nullptr) {
      name = code == 1 ? "bit-packed" : code == 2 ? "wsq" : "jpeg";
      summary += std::string(summary.empty() ? "" : "; ") + "image data not decoded (" + name + ")";
    } else if (code == 0 && depth != 8) {
      r.fault(p + 11, "uncompressed data of bit depth " + std::to_string(depth) +
                          " is not checked (only 8)");
    } else if (width > 0 && height > 0) {
      checkImageData(compression, data + dataOffset, static_cast<std::size_t>(dataLength), width,
                     height, "offset " + std::to_string(dataOffset), check);
    }
    // What is left of the representation is its extended data: a block
    // type and length each, which must fill it.
    std::size_t x = dataEnd;
    while (x < end) {
      if (end - x < 4 || r.at(x + 2, 2) < 4 || r.at(x + 2, 2) > end - x) {
        r.fault(x, which + ": " + std::to_string(end - x) +
                       " bytes after the image that are no extended data block");
        break;
      }
      x += static_cast<std::size_t>(r.at(x + 2, 2));
    }
    if (!summary.empty()) summary += "; ";
    summary += describeImage(width, height, xRes, yRes, units == 1 ? "ppi" : "ppcm", name, quality);
    offset = end;
    ++count;
  }
  if (count < representations) {
    r.fault(12, "number of representations " + std::to_string(representations) +
                    ", but the file holds " + std::to_string(count));
  }
  if (offset < size) {
    r.fault(offset, std::to_string(size - offset) + " bytes after the last representation");
  }
  check->summary = summary;
}

}  // namespace ktrec
