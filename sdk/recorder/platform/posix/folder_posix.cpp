// folder_posix.cpp - the owner-only recording folder on POSIX (see folder.h).
#include "recorder/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktrec {

using ktcap::Status;
namespace {

bool isEmptyFolder(int fd) {
  const int copy = dup(fd);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

}  // namespace

Status openRecordingFolder(const std::string& path, int* folder) {
  if (path.empty()) {
    return Status::error("no folder named");
  }
  bool created = false;
  if (mkdir(path.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return Status::error("cannot create the folder: " + std::string(std::strerror(errno)));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Status::error(
        errno == ELOOP || errno == ENOTDIR
            ? std::string("it is not a folder (or a symlink, which is not followed)")
            : "cannot open the folder: " + std::string(std::strerror(errno)));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Status failed =
        Status::error("cannot inspect the folder: " + std::string(std::strerror(errno)));
    close(fd);
    return failed;
  }
  if (st.st_uid != geteuid()) {
    Status failed = Status::error("the folder belongs to another user");
    close(fd);
    return failed;
  }
  if (created) {
    // mkdir's mode passed through the umask; make it exactly owner-only.
    if (fchmod(fd, 0700) != 0) {
      Status failed =
          Status::error("cannot make the folder owner-only: " + std::string(std::strerror(errno)));
      close(fd);
      return failed;
    }
  } else {
    if ((st.st_mode & 077) != 0) {
      Status failed = Status::error(
          "the folder is open to group or others (it would hold fingerprints; chmod 700)");
      close(fd);
      return failed;
    }
    if (!isEmptyFolder(fd)) {
      Status failed = Status::error("the folder is not empty (an earlier recording?)");
      close(fd);
      return failed;
    }
  }
  *folder = fd;
  return Status();
}

int createRecordingFile(int dirFd, const char* name) {
  const int fd =
      openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void removeRecordingFile(int dirFd, const char* name) { unlinkat(dirFd, name, 0); }

bool truncateRecordingFile(int fd, long long size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void closeRecordingFile(int fd) { close(fd); }

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      if (written != nullptr) *written = done;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return true;
}

}  // namespace ktrec
