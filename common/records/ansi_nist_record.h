// ansi_nist_record.h - an ANSI/NIST-ITL 1-2011 transaction in the
// traditional encoding: a Type-1 record and one Type-14 record (a
// variable-resolution fingerprint image) for one capture.
//
// Fields are "T.NNN:value", separated by GS (0x1D); a record ends with FS
// (0x1C); subfields are separated by RS (0x1E) and their items by US
// (0x1F). Each record's first field, LEN, is its length in bytes, FS
// included. Type-1: LEN, VER "0500", CNT (the records that follow, each
// with its type and IDC), TOT, DAT, DAI, ORI, TCN, NSR and NTR "00.00" (no
// fixed-resolution records), GMT. Type-14: LEN, IDC, IMP, SRC, FCD, HLL,
// VLL, SLC 1 (pixels per inch), THPS, TVPS, CGA, BPX 8, FGP, FQM (the
// quality with its algorithm's vendor and product) and DAT last, the image.
#ifndef KT_COMMON_RECORDS_ANSI_NIST_RECORD_H
#define KT_COMMON_RECORDS_ANSI_NIST_RECORD_H

#include <string>
#include <vector>

#include "common/Status.h"
#include "common/records/finger_capture.h"

namespace ktrec {

constexpr char kFieldSeparator = 0x1D;     // GS
constexpr char kRecordSeparator = 0x1C;    // FS
constexpr char kSubfieldSeparator = 0x1E;  // RS
constexpr char kItemSeparator = 0x1F;      // US

// The transaction's type (1.004), and the agency identifiers (1.007,
// 1.008, 14.004) of a transaction made by this tool.
constexpr const char* kTransactionType = "KTCAP";
constexpr const char* kAgency = "KTCAPTURE";

// The compression's name in 14.011.
const char* ansiNistCompressionName(Compression compression);

// Encodes the capture's image and writes the whole transaction into *out.
ktcap::Status writeAnsiNist(const FingerCapture& capture, Compression compression, double ratio,
                            std::vector<unsigned char>* out);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_ANSI_NIST_RECORD_H
