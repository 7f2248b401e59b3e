// record_check_fuzzer.cpp - one input is one file for kt-capture --verify:
// the check reads it as a finger image record or an ANSI/NIST-ITL
// transaction, and every fault it finds must be one line. Seeds in corpus/
// (make_seeds.cpp: every format with each compression, from a small print).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/records/record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ktrec::RecordCheck check = ktrec::checkRecord(data, size);
  for (const std::string& fault : check.faults) {
    if (fault.empty() || fault.find('\n') != std::string::npos) std::abort();
  }
  if (check.faults.empty() && check.format.empty()) std::abort();  // sound, but of no format
  return 0;
}
