// verify_records.h - kt-capture --verify: finger image records and
// ANSI/NIST-ITL transactions read back and checked field by field.
#ifndef KT_TOOLS_VERIFY_RECORDS_H
#define KT_TOOLS_VERIFY_RECORDS_H

#include <cstdio>
#include <string>
#include <vector>

namespace ktcap {

// Largest file --verify reads.
constexpr long long kMaxVerifiedBytes = 256LL * 1024 * 1024;

// Checks each file and prints to `out` one line per sound file ("ok" with
// what it holds) and one per fault ("FILE: offset N: ..."). Returns 0 when
// every file is sound, else 1.
int verifyRecords(const std::vector<std::string>& files, std::FILE* out);

}  // namespace ktcap

#endif  // KT_TOOLS_VERIFY_RECORDS_H
