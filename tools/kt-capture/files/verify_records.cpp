// verify_records.cpp - kt-capture --verify (see verify_records.h). Only a
// regular file is read, and at most kMaxVerifiedBytes of it.
#include "files/verify_records.h"

#include "common/printable.h"
#include "common/records/record_check.h"
#include "platform/tool_env.h"

namespace ktcap {

namespace {

// The file's bytes, or false with `why`.
bool readWhole(const std::string& path, std::vector<unsigned char>* bytes, std::string* why) {
  return toolEnv()->readRegularFile(path, kMaxVerifiedBytes, bytes, why);
}

}  // namespace

int verifyRecords(const std::vector<std::string>& files, std::FILE* out) {
  int status = 0;
  for (const std::string& file : files) {
    const std::string name = printable(file);
    std::vector<unsigned char> bytes;
    std::string why;
    if (!readWhole(file, &bytes, &why)) {
      std::fprintf(out, "%s: cannot read it: %s\n", name.c_str(), why.c_str());
      status = 1;
      continue;
    }
    const ktrec::RecordCheck check = ktrec::checkRecord(bytes.data(), bytes.size());
    if (check.faults.empty()) {
      std::fprintf(out, "ok  %s  %s  %s\n", name.c_str(), check.format.c_str(),
                   printable(check.summary).c_str());
      continue;
    }
    status = 1;
    for (const std::string& fault : check.faults) {
      std::fprintf(out, "%s: %s%s%s\n", name.c_str(), check.format.c_str(),
                   check.format.empty() ? "" : ": ", printable(fault).c_str());
    }
  }
  return status;
}

}  // namespace ktcap
