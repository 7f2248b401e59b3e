// atomic_file.cpp - files that appear complete or not at all (see
// atomic_file.h).
#include "common/image/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace ktimg {
namespace {

std::string fileOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ktcap::Status systemError(const std::string& what, int code) {
  return ktcap::Status::error(what + ": " + std::strerror(code));
}

// Writes all of `size` bytes; false with errno set. A full disk shows as
// ENOSPC (or EFBIG past a file size limit), never as a short file.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target = std::move(other.target);
    temp = std::move(other.temp);
    notes = other.notes;
    note = other.note;
    other.temp.clear();
    other.notes = nullptr;
    other.note = -1;
  }
  return *this;
}

void PendingFile::release() {
  if (notes != nullptr) notes->forget(note);
  temp.clear();
  notes = nullptr;
  note = -1;
}

void PendingFile::discard() {
  if (temp.empty()) return;
  unlink(temp.c_str());
  release();
}

ktcap::Status PendingFile::commit() {
  if (temp.empty()) return ktcap::Status::error("nothing to rename");
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const ktcap::Status failure =
        systemError("cannot rename '" + temp + "' to '" + target + "'", errno);
    discard();
    return failure;
  }
  release();
  return ktcap::Status();
}

ktcap::Status writeTemporary(const std::string& path, const void* data, std::size_t size,
                             const AtomicWriteOptions& options, PendingFile* out) {
  out->discard();
  const std::string folder = folderOf(path);
  // A dot file, so that a listing of the folder never shows it.
  std::string temp = folder + "/." + fileOf(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int note = -1;
  const int fd = options.notes != nullptr ? options.notes->create(name.data(), &note)
                                          : mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return systemError("cannot create a file in '" + folder + "'", errno);
  temp.assign(name.data());

  int error = 0;
  // mkostemp makes the file 0600.
  if (!writeAll(fd, static_cast<const unsigned char*>(data), size) ||
      (options.mode != 0600 && fchmod(fd, options.mode) != 0) || fsync(fd) != 0) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    if (options.notes != nullptr) options.notes->forget(note);
    return systemError("cannot write '" + temp + "'", error);
  }
  out->target = path;
  out->temp = std::move(temp);
  out->notes = options.notes;
  out->note = note;
  return ktcap::Status();
}

ktcap::Status writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                  const AtomicWriteOptions& options) {
  PendingFile pending;
  ktcap::Status status = writeTemporary(path, data, size, options, &pending);
  if (!status.ok()) return status;
  status = pending.commit();
  if (!status.ok()) return status;
  if (options.syncFolder) syncFolder(folderOf(path));
  return status;
}

void syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace ktimg
