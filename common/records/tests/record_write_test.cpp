// The records as written: every field at its place with its value, read
// here independently of the checker, and the image back to its pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/records/ansi_nist_record.h"
#include "common/records/byte_order.h"
#include "common/records/image_data.h"
#include "common/records/iso_record.h"
#include "common/records/record_check.h"
#include "record_test_util.h"

namespace ktrec {
namespace {

using test::simulatedCapture;

std::uint64_t be(const std::vector<unsigned char>& r, std::size_t offset, int bytes) {
  return getBigEndian(r.data() + offset, bytes);
}

TEST(IsoRecord, The2005RecordHasItsHeadersAndTheImage) {
  const FingerCapture capture = simulatedCapture(300, 400, 508);
  std::vector<unsigned char> r;
  ASSERT_TRUE(writeIso2005(capture, Compression::None, 15, &r).ok());
  ASSERT_EQ(r.size(), 32u + 14u + 300u * 400u);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 8), std::string("FIR\0"
                                                               "010\0",
                                                               8));
  EXPECT_EQ(be(r, 8, 6), r.size());
  EXPECT_EQ(be(r, 16, 2), 31u);  // acquisition level at 500 ppi
  EXPECT_EQ(be(r, 18, 1), 1u);   // fingers
  EXPECT_EQ(be(r, 19, 1), 1u);   // scale units: ppi
  for (std::size_t at : {20, 22, 24, 26}) EXPECT_EQ(be(r, at, 2), 508u) << at;
  EXPECT_EQ(be(r, 28, 1), 8u);  // pixel depth
  EXPECT_EQ(be(r, 29, 1), 0u);  // uncompressed
  EXPECT_EQ(be(r, 32, 4), 14u + 300u * 400u);
  EXPECT_EQ(be(r, 36, 1), 2u);   // finger position
  EXPECT_EQ(be(r, 37, 1), 1u);   // views
  EXPECT_EQ(be(r, 38, 1), 1u);   // view number
  EXPECT_EQ(be(r, 39, 1), 87u);  // quality
  EXPECT_EQ(be(r, 40, 1), 0u);   // live-scan plain
  EXPECT_EQ(be(r, 41, 2), 300u);
  EXPECT_EQ(be(r, 43, 2), 400u);
  EXPECT_TRUE(std::equal(capture.image.pixels.begin(), capture.image.pixels.end(), r.begin() + 46));
}

TEST(IsoRecord, The2011RecordHasItsRepresentationWithDateQualityAndImage) {
  FingerCapture capture = simulatedCapture();
  capture.impression = Impression::LiveRolled;
  std::vector<unsigned char> r;
  ASSERT_TRUE(writeIso2011(capture, Compression::Png, 15, &r).ok());
  EXPECT_EQ(std::string(r.begin(), r.begin() + 8), std::string("FIR\0"
                                                               "020\0",
                                                               8));
  EXPECT_EQ(be(r, 8, 4), r.size());
  EXPECT_EQ(be(r, 12, 2), 1u);  // representations
  EXPECT_EQ(be(r, 14, 1), 0u);  // no certification
  EXPECT_EQ(be(r, 15, 1), 1u);  // distinct positions
  const std::size_t p = 16;
  EXPECT_EQ(be(r, p, 4), r.size() - 16);
  EXPECT_EQ(be(r, p + 4, 2), 2027u);
  EXPECT_EQ(be(r, p + 6, 1), 1u);
  EXPECT_EQ(be(r, p + 7, 1), 4u);
  EXPECT_EQ(be(r, p + 8, 1), 18u);
  EXPECT_EQ(be(r, p + 9, 1), 21u);
  EXPECT_EQ(be(r, p + 10, 1), 1u);
  EXPECT_EQ(be(r, p + 11, 2), 250u);
  EXPECT_EQ(be(r, p + 18, 1), 1u);   // one quality block
  EXPECT_EQ(be(r, p + 19, 1), 87u);  // its score
  EXPECT_EQ(be(r, p + 20, 2), kQualityVendorUnregistered);
  EXPECT_EQ(be(r, p + 22, 2), kQualityAlgorithmId);
  const std::size_t q = p + 24;
  EXPECT_EQ(be(r, q, 1), 2u);  // finger position
  EXPECT_EQ(be(r, q + 1, 1), 1u);
  EXPECT_EQ(be(r, q + 2, 1), 1u);  // ppi
  for (std::size_t at : {q + 3, q + 5, q + 7, q + 9}) EXPECT_EQ(be(r, at, 2), 500u);
  EXPECT_EQ(be(r, q + 11, 1), 8u);
  EXPECT_EQ(be(r, q + 12, 1), 6u);  // PNG
  EXPECT_EQ(be(r, q + 13, 1), 1u);  // live-scan rolled
  EXPECT_EQ(be(r, q + 14, 2), 300u);
  EXPECT_EQ(be(r, q + 16, 2), 400u);
  EXPECT_EQ(be(r, q + 18, 4), r.size() - (q + 22));
  ktimg::GrayImage back;
  ASSERT_TRUE(
      decodeImageData(Compression::Png, r.data() + q + 22, r.size() - (q + 22), 0, 0, 8192, &back)
          .ok());
  EXPECT_EQ(back.pixels, capture.image.pixels);
}

TEST(IsoRecord, CompressionCodesOfEachEdition) {
  EXPECT_EQ(iso2005CompressionCode(Compression::Png), 5);
  EXPECT_EQ(iso2005CompressionCode(Compression::J2k), 4);
  EXPECT_EQ(iso2005CompressionCode(Compression::J2kLossless), 4);
  EXPECT_EQ(iso2011CompressionCode(Compression::J2k), 4);
  EXPECT_EQ(iso2011CompressionCode(Compression::J2kLossless), 5);
  EXPECT_EQ(iso2011CompressionCode(Compression::Png), 6);
}

TEST(IsoRecord, RefusesWhatCannotBeRecorded) {
  FingerCapture capture = simulatedCapture(20, 20);
  std::vector<unsigned char> r;
  capture.fingerPosition = 11;
  EXPECT_FALSE(writeIso2005(capture, Compression::None, 15, &r).ok());
  capture.fingerPosition = 0;
  capture.xDpi = 0;
  EXPECT_FALSE(writeIso2011(capture, Compression::None, 15, &r).ok());
  EXPECT_FALSE(writeAnsiNist(capture, Compression::None, 15, &r).ok());
}

// The fields of one record, in order: number and value.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& record) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start < record.size()) {
    const std::size_t colon = record.find(':', start);
    const std::string tag = record.substr(start, colon - start);
    std::size_t end = tag.size() > 4 && tag.substr(tag.size() - 4) == ".999"
                          ? record.size() - 1
                          : record.find_first_of(std::string("\x1D\x1C"), colon);
    fields.emplace_back(tag, record.substr(colon + 1, end - colon - 1));
    start = end + 1;
  }
  return fields;
}

TEST(AnsiNist, TheTransactionHasType1AndType14WithTheirFieldsInOrder) {
  FingerCapture capture = simulatedCapture(300, 400, 500);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(writeAnsiNist(capture, Compression::None, 15, &bytes).ok());
  const std::string all(bytes.begin(), bytes.end());
  const std::size_t len1 = std::stoul(all.substr(6));
  ASSERT_EQ(all[len1 - 1], '\x1C');
  const std::string type1 = all.substr(0, len1);
  const std::string type14 = all.substr(len1);
  EXPECT_EQ(std::stoul(type14.substr(7)), type14.size());

  const auto f1 = fieldsOf(type1);
  const std::vector<std::pair<std::string, std::string>> expected1 = {
      {"1.001", std::to_string(len1)},
      {"1.002", "0500"},
      {"1.003",
       "1\x1F"
       "1\x1E"
       "14\x1F"
       "1"},
      {"1.004", "KTCAP"},
      {"1.005", "20270104"},
      {"1.007", "KTCAPTURE"},
      {"1.008", "KTCAPTURE"},
      {"1.009", "Supr000001-001"},
      {"1.011", "00.00"},
      {"1.012", "00.00"},
      {"1.014", "20270104182101Z"},
  };
  EXPECT_EQ(f1, expected1);

  const auto f14 = fieldsOf(type14);
  ASSERT_EQ(f14.size(), 15u);
  const std::vector<std::pair<std::string, std::string>> expected14 = {
      {"14.001", std::to_string(type14.size())},
      {"14.002", "1"},
      {"14.003", "0"},
      {"14.004", "KTCAPTURE"},
      {"14.005", "20270104"},
      {"14.006", "300"},
      {"14.007", "400"},
      {"14.008", "1"},
      {"14.009", "500"},
      {"14.010", "500"},
      {"14.011", "NONE"},
      {"14.012", "8"},
      {"14.013", "2"},
      {"14.024",
       "2\x1F"
       "87\x1F"
       "0000\x1F"
       "1"},
  };
  const std::vector<std::pair<std::string, std::string>> before999(f14.begin(), f14.end() - 1);
  EXPECT_EQ(before999, expected14);
  EXPECT_EQ(f14.back().first, "14.999");
  EXPECT_EQ(f14.back().second,
            std::string(capture.image.pixels.begin(), capture.image.pixels.end()));
}

TEST(AnsiNist, LengthsHoldAcrossADigitBoundary) {
  // Image sizes whose record lengths end up just past a power of ten: LEN's
  // own digits count.
  for (int width = 70; width <= 100; ++width) {
    FingerCapture capture = simulatedCapture(width, 10);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(writeAnsiNist(capture, Compression::None, 15, &bytes).ok());
    const RecordCheck check = checkRecord(bytes.data(), bytes.size());
    EXPECT_TRUE(check.faults.empty()) << width << ": " << check.faults.front();
  }
}

TEST(Records, EveryFormatAndCompressionReadsBackSound) {
  const FingerCapture capture = simulatedCapture();
  for (auto writer : {writeIso2005, writeIso2011, writeAnsiNist}) {
    for (Compression c :
         {Compression::None, Compression::Png, Compression::J2kLossless, Compression::J2k}) {
      std::vector<unsigned char> bytes;
      ASSERT_TRUE(writer(capture, c, 15, &bytes).ok());
      const RecordCheck check = checkRecord(bytes.data(), bytes.size());
      EXPECT_TRUE(check.faults.empty())
          << check.format << " " << compressionName(c) << ": " << check.faults.front();
      EXPECT_NE(check.summary.find("300x400 at 500 ppi"), std::string::npos) << check.summary;
      EXPECT_NE(check.summary.find("quality 87"), std::string::npos) << check.summary;
    }
  }
}

}  // namespace
}  // namespace ktrec
