// record_check.h - reads a finger image record or an ANSI/NIST-ITL
// transaction back and checks it field by field: lengths against the
// file, counts, codes and ranges, and the image decoding to the size its
// header gives. Every fault is one line; checking goes on past a fault
// where the structure still allows it.
#ifndef KT_COMMON_RECORDS_RECORD_CHECK_H
#define KT_COMMON_RECORDS_RECORD_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace ktrec {

struct RecordCheck {
  // "iso2005", "iso2011", "ansi-nist", or empty when the file is none of
  // them.
  std::string format;
  // One line each, starting with the byte offset or the field it is about.
  std::vector<std::string> faults;
  // What a sound file holds, for one line: each image's size, resolution,
  // compression and quality.
  std::string summary;
};

// The largest image in a record that is decoded: a side of 16384 pixels,
// 64 megapixels in all. A JPEG 2000 image is decoded only up to the size
// its header gives, so a small file cannot make the check take gigabytes.
constexpr int kMaxCheckedSide = 16384;
constexpr long long kMaxCheckedPixels = 64LL * 1024 * 1024;

RecordCheck checkRecord(const unsigned char* data, std::size_t size);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_RECORD_CHECK_H
