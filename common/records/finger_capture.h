// finger_capture.h - one captured finger image and what the finger image
// records say about it, and the choices of how a record holds the image.
#ifndef KT_COMMON_RECORDS_FINGER_CAPTURE_H
#define KT_COMMON_RECORDS_FINGER_CAPTURE_H

#include <cstdint>
#include <string>

#include "common/image/gray_image.h"

namespace ktrec {

// The file a capture goes into: a plain PNG, an ISO/IEC 19794-4 finger
// image record of the 2005 or the 2011 edition (".fir"), or an
// ANSI/NIST-ITL 1-2011 transaction in the traditional encoding (".an2").
enum class RecordFormat { Png, Iso2005, Iso2011, AnsiNist };

// How a record holds the image.
enum class Compression { None, Png, J2kLossless, J2k };

// Finger positions 0 (unknown) to 10 (left little finger), the same codes
// in both standards.
constexpr int kMaxFingerPosition = 10;

// Impression types both standards share.
enum class Impression : int {
  LivePlain = 0,
  LiveRolled = 1,
  NonLivePlain = 2,
  NonLiveRolled = 3,
  LiveSwipe = 8,
};

// A moment in UTC, as the records write it.
struct UtcTime {
  int year = 1970;  // 4 digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct FingerCapture {
  ktimg::GrayImage image;
  int xDpi = 500;  // the resolution the scanner reported, pixels per inch
  int yDpi = 500;
  int fingerPosition = 0;
  Impression impression = Impression::LivePlain;
  UtcTime captured;
  // The capture's quality, 0 (worst) to 100, or -1 when none was measured.
  int quality = -1;
  // The transaction's control number (ANSI/NIST); made unique by the caller.
  std::string controlNumber;
};

// The identifiers a quality block names its algorithm by. This project's
// measure has no vendor registered with IBIA, which both standards write
// as vendor 0; its product number is ours.
constexpr std::uint16_t kQualityVendorUnregistered = 0x0000;
constexpr std::uint16_t kQualityAlgorithmId = 0x0001;

// Names on the command line and in messages.
const char* formatName(RecordFormat format);
const char* compressionName(Compression compression);
bool parseFormat(const std::string& name, RecordFormat* format);
bool parseCompression(const std::string& name, Compression* compression);
bool parseImpression(const std::string& name, Impression* impression);
const char* impressionName(Impression impression);
// The file name's extension, with its dot: ".png", ".fir", ".an2".
const char* fileExtension(RecordFormat format);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_FINGER_CAPTURE_H
