// The check of records read back: a table of damaged records of every
// format, each with the fault line it must give.
#include "common/records/record_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/records/ansi_nist_record.h"
#include "common/records/byte_order.h"
#include "common/records/iso_record.h"
#include "record_test_util.h"

namespace ktrec {
namespace {

using Bytes = std::vector<unsigned char>;
using Damage = std::function<void(Bytes*)>;
using Writer = ktcap::Status (*)(const FingerCapture&, Compression, double, Bytes*);

Damage setBytes(std::size_t offset, std::uint64_t value, int bytes) {
  return [=](Bytes* b) { setBigEndian(b, offset, value, bytes); };
}
Damage truncateTo(std::size_t size) {
  return [=](Bytes* b) { b->resize(size); };
}
// Drops or adds bytes at the end and sets the ISO record length to match
// (6 bytes at 8 for 2005, 4 for 2011).
Damage resizeKeepingLength(long change, int lengthBytes) {
  return [=](Bytes* b) {
    b->resize(static_cast<std::size_t>(static_cast<long>(b->size()) + change), 0xAB);
    setBigEndian(b, 8, b->size(), lengthBytes);
  };
}
Damage flipBytes(std::size_t offset, std::size_t count) {
  return [=](Bytes* b) {
    for (std::size_t i = 0; i < count; ++i) (*b)[offset + i] ^= 0x5A;
  };
}
// Replaces the first `from` in an ANSI/NIST transaction by `to`, of the same
// length, so that the records' lengths still hold.
Damage replaceText(std::string from, std::string to) {
  return [=](Bytes* b) {
    std::string text(b->begin(), b->end());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    std::copy(to.begin(), to.end(), b->begin() + static_cast<long>(at));
  };
}

// Sets the PNG's own size (its IHDR chunk, `png` bytes into the record) and
// the chunk's CRC to match, so that the PNG reads as a whole one of that size.
Damage setPngSize(std::size_t png, std::uint32_t width, std::uint32_t height) {
  return [=](Bytes* b) {
    setBigEndian(b, png + 16, width, 4);
    setBigEndian(b, png + 20, height, 4);
    std::uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the chunk's type and data
    for (std::size_t i = png + 12; i < png + 29; ++i) {
      crc ^= (*b)[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    setBigEndian(b, png + 29, crc ^ 0xFFFFFFFFu, 4);
  };
}

struct Case {
  const char* name;
  Writer writer;
  Compression compression;
  Damage damage;
  const char* fault;  // a part of the one fault line expected
};

// 2011 offsets with one quality block: the representation from 16, its
// image header from 40.
constexpr std::size_t k11 = 40;

const Case kCases[] = {
    // ISO/IEC 19794-4:2005, uncompressed 300x400: 32 + 14 + 120000 bytes.
    {"2005 cut in its header", writeIso2005, Compression::None, truncateTo(20),
     "shorter than the 32-byte general header"},
    {"2005 record length", writeIso2005, Compression::None, setBytes(8, 120047, 6),
     "offset 8: record length 120047, but the file is 120046 bytes"},
    {"2005 acquisition level", writeIso2005, Compression::None, setBytes(16, 32, 2),
     "offset 16: image acquisition level 32"},
    {"2005 scale units", writeIso2005, Compression::None, setBytes(19, 3, 1),
     "offset 19: scale units is 3, not 1 to 2"},
    {"2005 resolution zero", writeIso2005, Compression::None, setBytes(24, 0, 2),
     "offset 24: horizontal image resolution is 0"},
    {"2005 compression code", writeIso2005, Compression::None, setBytes(29, 9, 1),
     "offset 29: image compression is 9, not 0 to 5"},
    {"2005 finger count", writeIso2005, Compression::None, setBytes(18, 2, 1),
     "number of fingers 2, but the file holds 1 finger blocks"},
    {"2005 finger position", writeIso2005, Compression::None, setBytes(36, 16, 1),
     "offset 36: finger position 16"},
    {"2005 view number", writeIso2005, Compression::None, setBytes(38, 2, 1),
     "offset 38: view number is 2, not 1 to 1"},
    {"2005 quality", writeIso2005, Compression::None, setBytes(39, 150, 1),
     "offset 39: finger quality 150"},
    {"2005 impression", writeIso2005, Compression::None, setBytes(40, 5, 1),
     "offset 40: impression type 5"},
    {"2005 line length against raw data", writeIso2005, Compression::None, setBytes(41, 301, 2),
     "raw image data of 120000 bytes for 301x400 pixels"},
    {"2005 block past the end", writeIso2005, Compression::None, resizeKeepingLength(-10, 6),
     "offset 32: finger data block length 120014 runs past the end of the file"},
    {"2005 bytes after the block", writeIso2005, Compression::None, resizeKeepingLength(3, 6),
     "offset 120046: 3 bytes after the last finger block"},
    {"2005 PNG against its header", writeIso2005, Compression::Png, setBytes(43, 401, 2),
     "the image is 300x400 pixels, the header says 300x401"},
    // ISO/IEC 19794-4:2011.
    {"2011 record length", writeIso2011, Compression::Png, setBytes(8, 7, 4),
     "offset 8: record length 7, but the file is"},
    {"2011 certification flag", writeIso2011, Compression::Png, setBytes(14, 2, 1),
     "offset 14: certification flag is 2"},
    {"2011 representations", writeIso2011, Compression::Png, setBytes(12, 2, 2),
     "number of representations 2, but the file holds 1"},
    {"2011 month", writeIso2011, Compression::Png, setBytes(22, 13, 1),
     "offset 22: capture month is 13, not 1 to 12"},
    {"2011 quality score", writeIso2011, Compression::Png, setBytes(35, 101, 1),
     "offset 35: quality score 101"},
    {"2011 scale units", writeIso2011, Compression::Png, setBytes(k11 + 2, 0, 1),
     "scale units is 0, not 1 to 2"},
    {"2011 compression code", writeIso2011, Compression::Png, setBytes(k11 + 12, 7, 1),
     "image compression is 7, not 0 to 6"},
    {"2011 impression", writeIso2011, Compression::Png, setBytes(k11 + 13, 30, 1),
     "impression type is 30"},
    {"2011 PNG against its header", writeIso2011, Compression::Png, setBytes(k11 + 14, 299, 2),
     "the image is 300x400 pixels, the header says 299x400"},
    // A small file whose PNG claims 16384x16384 pixels: read within the
    // header's size, it is a mismatch, never a decoding of 256 MiB.
    {"2011 PNG larger than its header", writeIso2011, Compression::Png,
     setPngSize(k11 + 22, 16384, 16384),
     "the image is 16384x16384 pixels, the header says 300x400"},
    {"2011 damaged PNG", writeIso2011, Compression::Png, flipBytes(k11 + 22 + 2000, 64),
     "the image does not decode: PNG"},
    {"2011 image data length", writeIso2011, Compression::Png, setBytes(k11 + 18, 0x7FFFFFFF, 4),
     "image data length 2147483647"},
    {"2011 representation cut", writeIso2011, Compression::Png, resizeKeepingLength(-100, 4),
     "representation 1 length"},
    {"2011 JPEG 2000 signature", writeIso2011, Compression::J2kLossless, flipBytes(k11 + 22 + 4, 4),
     "not JPEG 2000"},
    {"2011 JPEG 2000 against its header", writeIso2011, Compression::J2kLossless,
     setBytes(k11 + 16, 398, 2), "the image is 300x400 pixels, the header says 300x398"},
    {"2011 lossy JPEG 2000 against its header", writeIso2011, Compression::J2k,
     setBytes(k11 + 14, 30, 2), "the header says 30x400"},
    // ANSI/NIST-ITL 1-2011.
    {"ANSI/NIST version", writeAnsiNist, Compression::None, replaceText("1.002:0500", "1.002:0600"),
     "VER \"0600\" is no known version"},
    {"ANSI/NIST CNT count", writeAnsiNist, Compression::None,
     replaceText("1.003:1\x1F"
                 "1",
                 "1.003:1\x1F"
                 "2"),
     "CNT lists 2 records"},
    {"ANSI/NIST CNT record type", writeAnsiNist, Compression::None,
     replaceText("\x1E"
                 "14\x1F",
                 "\x1E"
                 "13\x1F"),
     "CNT subfield 2 does not name record 2"},
    {"ANSI/NIST CNT IDC", writeAnsiNist, Compression::None, replaceText("14.002:1", "14.002:2"),
     "CNT subfield 2 does not name record 2 (Type-14, IDC \"2\")"},
    {"ANSI/NIST date", writeAnsiNist, Compression::None,
     replaceText("1.005:20270104", "1.005:20271304"), "DAT \"20271304\" is no date"},
    {"ANSI/NIST resolution", writeAnsiNist, Compression::None,
     replaceText("1.011:00.00", "1.011:0000."), "NSR \"0000.\" is not a resolution NN.NN"},
    {"ANSI/NIST Type-1 LEN", writeAnsiNist, Compression::None, replaceText("1.001:1", "1.001:2"),
     "Type-1 LEN"},
    {"ANSI/NIST field order", writeAnsiNist, Compression::None, replaceText("1.004:", "1.009:"),
     "Type-1 field 5 comes after field 9"},
    {"ANSI/NIST impression", writeAnsiNist, Compression::None, replaceText("14.003:0", "14.003:x"),
     "Type-14 IMP \"x\" is not 0 to 29"},
    {"ANSI/NIST scale units", writeAnsiNist, Compression::None, replaceText("14.008:1", "14.008:3"),
     "Type-14 SLC \"3\" is not 0 to 2"},
    {"ANSI/NIST compression name", writeAnsiNist, Compression::None,
     replaceText("14.011:NONE", "14.011:NUNE"), "Type-14 CGA \"NUNE\" is no compression name"},
    {"ANSI/NIST line length against raw data", writeAnsiNist, Compression::None,
     replaceText("14.006:300", "14.006:301"), "raw image data of 120000 bytes for 301x400"},
    {"ANSI/NIST quality", writeAnsiNist, Compression::None,
     replaceText("\x1F"
                 "87\x1F",
                 "\x1F"
                 "x7\x1F"),
     "Type-14 FQM subfield"},
    {"ANSI/NIST a required field", writeAnsiNist, Compression::None,
     replaceText("14.012:8", "14.014:8"), "Type-14 has no field 14.012 BPX"},
    {"ANSI/NIST DAT not last", writeAnsiNist, Compression::None, replaceText("14.024:", "14.99A:"),
     "no field tag"},
    {"ANSI/NIST cut short", writeAnsiNist, Compression::Png,
     [](Bytes* b) { b->resize(b->size() - 5); }, "Type-14 LEN"},
    {"ANSI/NIST bytes after the last record", writeAnsiNist, Compression::Png,
     [](Bytes* b) { b->push_back('X'); }, "a record must begin with its LEN field"},
    {"ANSI/NIST PNG against its header", writeAnsiNist, Compression::Png,
     replaceText("14.007:400", "14.007:401"), "the header says 300x401"},
    {"ANSI/NIST damaged JPEG 2000", writeAnsiNist, Compression::J2kLossless,
     [](Bytes* b) {
       std::string text(b->begin(), b->end());
       const std::size_t at = text.find("14.999:") + 7;
       for (std::size_t i = 0; i < 12; ++i) (*b)[at + i] = 0;
     },
     "not JPEG 2000"},
};

TEST(RecordCheck, EachDamagedRecordGivesItsFault) {
  const FingerCapture capture = test::simulatedCapture();
  for (const Case& c : kCases) {
    Bytes bytes;
    ASSERT_TRUE(c.writer(capture, c.compression, 15, &bytes).ok()) << c.name;
    c.damage(&bytes);
    const RecordCheck check = checkRecord(bytes.data(), bytes.size());
    bool found = false;
    std::string all;
    for (const std::string& fault : check.faults) {
      found = found || fault.find(c.fault) != std::string::npos;
      all += "\n  " + fault;
      EXPECT_EQ(fault.find('\n'), std::string::npos) << c.name;
    }
    EXPECT_TRUE(found) << c.name << ": expected \"" << c.fault << "\", got:" << all;
  }
}

TEST(RecordCheck, SomethingElseIsNoRecord) {
  for (const std::string& text : {std::string(), std::string("FIR"), std::string("hello world"),
                                  std::string("FIR\0"
                                              "030\0rest",
                                              12)}) {
    const RecordCheck check =
        checkRecord(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    ASSERT_EQ(check.faults.size(), 1u) << text;
  }
}

TEST(RecordCheck, EveryTruncationOfEveryFormatIsAFaultAndNeverACrash) {
  const FingerCapture capture = test::simulatedCapture(24, 20);
  for (Writer writer : {writeIso2005, writeIso2011, writeAnsiNist}) {
    Bytes whole;
    ASSERT_TRUE(writer(capture, Compression::None, 15, &whole).ok());
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
      EXPECT_FALSE(checkRecord(cut.data(), cut.size()).faults.empty()) << size;
    }
  }
}

}  // namespace
}  // namespace ktrec
