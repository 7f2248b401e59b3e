// file_system_posix.cpp - the POSIX FileSystem (see file_system.h).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/image/file_system.h"

namespace ktimg {
namespace {

bool failed(std::string* error) {
  *error = std::strerror(errno);
  return false;
}

class PosixFileSystem : public FileSystem {
 public:
  int createTemporary(char* pattern, unsigned mode, std::string* error) override {
    // mkostemp makes the file 0600.
    const int fd = mkostemp(pattern, O_CLOEXEC);
    if (fd < 0) {
      failed(error);
      return -1;
    }
    if (mode != 0600 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      failed(error);
      close(fd);
      unlink(pattern);
      return -1;
    }
    return fd;
  }

  bool writeAll(int fd, const void* data, std::size_t size, std::string* error) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(error);
      }
      if (n == 0) {
        errno = ENOSPC;
        return failed(error);
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool syncFile(int fd, std::string* error) override { return fsync(fd) == 0 || failed(error); }

  bool closeFile(int fd, std::string* error) override { return close(fd) == 0 || failed(error); }

  bool renameOver(const std::string& from, const std::string& to, std::string* error) override {
    return std::rename(from.c_str(), to.c_str()) == 0 || failed(error);
  }

  void removeFile(const std::string& path) override { unlink(path.c_str()); }

  void syncFolder(const std::string& folder) override {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  bool makeFolder(const std::string& path, bool ownerOnly, bool* exists,
                  std::string* error) override {
    *exists = false;
    if (mkdir(path.c_str(), ownerOnly ? 0700 : 0777) == 0) return true;
    *exists = errno == EEXIST;
    return failed(error);
  }
};

}  // namespace

FileSystem* systemFileSystem() {
  static PosixFileSystem system;
  return &system;
}

bool isPathSeparator(char c) { return c == '/'; }

}  // namespace ktimg
