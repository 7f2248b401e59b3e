// iso_record.h - ISO/IEC 19794-4 finger image records, of the 2005 edition
// ("FIR\0" "010\0") and of the 2011 edition ("FIR\0" "020\0"), one finger
// and one view per record.
//
// 2005: a 32-byte general header (record length in 6 bytes, the image
// acquisition level, scale units, scan and image resolutions, pixel depth,
// the compression), then a 14-byte finger header (block length, position,
// view count and number, quality, impression, line lengths) and the image.
// 2011: a 16-byte general header (record length in 4 bytes, one
// representation, no certification), then a representation: its length,
// the capture's date and time (UTC), the device technology, vendor and
// type, one quality block (score, vendor, algorithm), position,
// representation number, scale units, resolutions, bit depth, compression,
// impression, line lengths and the image with its length.
// Resolutions are in pixels per inch (scale units 1), as the scanner
// reports them.
#ifndef KT_COMMON_RECORDS_ISO_RECORD_H
#define KT_COMMON_RECORDS_ISO_RECORD_H

#include <vector>

#include "common/Status.h"
#include "common/records/finger_capture.h"

namespace ktrec {

// Sizes of the fixed parts.
constexpr int kIso2005GeneralHeader = 32;
constexpr int kIso2005FingerHeader = 14;
constexpr int kIso2011GeneralHeader = 16;

// The compression codes of each edition.
int iso2005CompressionCode(Compression compression);
int iso2011CompressionCode(Compression compression);

// Encodes the capture's image and writes the whole record into *out.
ktcap::Status writeIso2005(const FingerCapture& capture, Compression compression, double ratio,
                           std::vector<unsigned char>* out);
ktcap::Status writeIso2011(const FingerCapture& capture, Compression compression, double ratio,
                           std::vector<unsigned char>* out);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_ISO_RECORD_H
