// folder_source_posix.cpp - a recording read from its folder on POSIX (see
// reader.h): each file opened through the folder's descriptor, never
// following a link, never blocking on a FIFO, at most its limit read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "recording/reader.h"

namespace ktrec {
namespace {

using ktcap::Status;

class FolderSource : public Source {
 public:
  explicit FolderSource(int folderFd) : dirFd(folderFd) {}

  Status read(const std::string& name, std::int64_t limit, std::string* bytes) override {
    // Names come from the format; refuse anything that could leave the folder.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) {
      return Status::error("not a file name of the recording");
    }
    const int fd =
        openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return Status::error(errno == ELOOP ? "is a symlink" : std::strerror(errno));
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
      Status failed = Status::error(ok ? "not a regular file" : std::strerror(errno));
      close(fd);
      return failed;
    }
    if (st.st_size > limit) {
      Status failed = Status::error("larger than " + std::to_string(limit) + " bytes");
      close(fd);
      return failed;
    }
    // Read at most limit + 1 bytes: a file that grows meanwhile is caught too.
    bytes->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
      if (done == bytes->size()) {
        if (static_cast<std::int64_t>(bytes->size()) > limit) break;
        bytes->resize(bytes->size() + 1);
      }
      const ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Status failed = Status::error(std::strerror(errno));
        close(fd);
        return failed;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes->resize(done);
    if (static_cast<std::int64_t>(done) > limit) {
      return Status::error("larger than " + std::to_string(limit) + " bytes");
    }
    return Status();
  }

 private:
  int dirFd;
};

}  // namespace

Status readRecordingFolder(const std::string& dir, Recording* out) {
  *out = Recording();
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Status::error("cannot open the folder: " + std::string(std::strerror(errno)));
  }
  FolderSource source(fd);
  Status read = readRecording(source, out);
  close(fd);
  return read;
}

}  // namespace ktrec
