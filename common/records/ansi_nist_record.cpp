// ansi_nist_record.cpp - an ANSI/NIST-ITL 1-2011 transaction (see
// ansi_nist_record.h).
#include "common/records/ansi_nist_record.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/records/image_data.h"

namespace ktrec {

namespace {

struct Field {
  int number;
  std::string value;
};

std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string date(const UtcTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

// One record: its fields in order after LEN, then LEN filled in. LEN counts
// itself, so its digits are settled by trying until the length holds.
std::string record(int type, const std::vector<Field>& fields) {
  std::string body;
  for (const Field& field : fields) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%d.%03d:", type, field.number);
    body += kFieldSeparator;
    body += tag;
    body += field.value;
  }
  body += kRecordSeparator;
  const std::string lenTag = std::to_string(type) + ".001:";
  std::size_t length = lenTag.size() + body.size() + 1;
  for (;;) {
    const std::string digits = std::to_string(length);
    const std::size_t total = lenTag.size() + digits.size() + body.size();
    if (total == length) return lenTag + digits + body;
    length = total;
  }
}

std::string item(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& part : items) {
    if (!text.empty()) text += kItemSeparator;
    text += part;
  }
  return text;
}

}  // namespace

const char* ansiNistCompressionName(Compression compression) {
  switch (compression) {
    case Compression::None:
      return "NONE";
    case Compression::Png:
      return "PNG";
    case Compression::J2kLossless:
      return "JP2L";
    case Compression::J2k:
      return "JP2";
  }
  return "NONE";
}

ktcap::Status writeAnsiNist(const FingerCapture& capture, Compression compression, double ratio,
                            std::vector<unsigned char>* out) {
  if (!capture.image.wellFormed()) return ktcap::Status::error("the image is empty or malformed");
  // Line lengths of a Type-14 record are 10 to 99999.
  if (capture.image.width < 10 || capture.image.height < 10 || capture.image.width > 99999 ||
      capture.image.height > 99999 || capture.xDpi < 1 || capture.xDpi > 99999 ||
      capture.yDpi < 1 || capture.yDpi > 99999) {
    return ktcap::Status::error("the image's size or resolution cannot be recorded");
  }
  if (capture.fingerPosition < 0 || capture.fingerPosition > kMaxFingerPosition) {
    return ktcap::Status::error("finger position " + std::to_string(capture.fingerPosition) +
                                " is not 0 to 10");
  }
  std::vector<unsigned char> data;
  KT_RETURN_IF_ERROR(encodeImageData(capture, compression, ratio, &data));
  const UtcTime& t = capture.captured;
  const std::string day = date(t);
  const std::string idc = "1";
  const std::string controlNumber =
      capture.controlNumber.empty() ? std::string("KTCAPTURE") : capture.controlNumber;

  const std::string type1 =
      record(1, {
                    {2, "0500"},
                    {3, item({"1", "1"}) + kSubfieldSeparator + item({"14", idc})},
                    {4, kTransactionType},
                    {5, day},
                    {7, kAgency},
                    {8, kAgency},
                    {9, controlNumber},
                    {11, "00.00"},
                    {12, "00.00"},
                    {14, day + twoDigits(t.hour) + twoDigits(t.minute) + twoDigits(t.second) + "Z"},
                });

  std::vector<Field> fields = {
      {2, idc},
      {3, std::to_string(static_cast<int>(capture.impression))},
      {4, kAgency},
      {5, day},
      {6, std::to_string(capture.image.width)},
      {7, std::to_string(capture.image.height)},
      {8, "1"},
      {9, std::to_string(capture.xDpi)},
      {10, std::to_string(capture.yDpi)},
      {11, ansiNistCompressionName(compression)},
      {12, "8"},
      {13, std::to_string(capture.fingerPosition)},
  };
  if (capture.quality >= 0 && capture.quality <= 100) {
    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04X", kQualityVendorUnregistered);
    fields.push_back(
        {24, item({std::to_string(capture.fingerPosition), std::to_string(capture.quality), vendor,
                   std::to_string(kQualityAlgorithmId)})});
  }
  fields.push_back({999, std::string(data.begin(), data.end())});
  const std::string type14 = record(14, fields);

  out->assign(type1.begin(), type1.end());
  out->insert(out->end(), type14.begin(), type14.end());
  return ktcap::Status::success();
}

}  // namespace ktrec
