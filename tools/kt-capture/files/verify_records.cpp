// verify_records.cpp - kt-capture --verify (see verify_records.h). Only a
// regular file is read, and at most kMaxVerifiedBytes of it.
#include "files/verify_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/printable.h"
#include "common/records/record_check.h"

namespace ktcap {

namespace {

// The file's bytes, or false with `why`.
bool readWhole(const std::string& path, std::vector<unsigned char>* bytes, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "not a regular file";
    close(fd);
    return false;
  }
  if (info.st_size > kMaxVerifiedBytes) {
    *why = "larger than 256 MiB";
    close(fd);
    return false;
  }
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "it shrank while it was read";
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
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
