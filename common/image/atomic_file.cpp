// atomic_file.cpp - files that appear complete or not at all (see
// atomic_file.h). The system calls go through a FileSystem.
#include "common/image/atomic_file.h"

#include <utility>
#include <vector>

namespace ktimg {
namespace {

std::size_t lastSeparator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

std::string fileOf(const std::string& path) {
  const std::size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ktcap::Status systemError(const std::string& what, const std::string& reason) {
  return ktcap::Status::error(what + ": " + reason);
}

FileSystem* filesOf(const AtomicWriteOptions& options) {
  return options.files != nullptr ? options.files : systemFileSystem();
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = lastSeparator(path);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target = std::move(other.target);
    temp = std::move(other.temp);
    files = other.files;
    notes = other.notes;
    note = other.note;
    other.temp.clear();
    other.files = nullptr;
    other.notes = nullptr;
    other.note = -1;
  }
  return *this;
}

void PendingFile::release() {
  if (notes != nullptr) notes->forget(note);
  temp.clear();
  files = nullptr;
  notes = nullptr;
  note = -1;
}

void PendingFile::discard() {
  if (temp.empty()) return;
  files->removeFile(temp);
  release();
}

ktcap::Status PendingFile::commit() {
  if (temp.empty()) return ktcap::Status::error("nothing to rename");
  std::string reason;
  if (!files->renameOver(temp, target, &reason)) {
    const ktcap::Status failure =
        systemError("cannot rename '" + temp + "' to '" + target + "'", reason);
    discard();
    return failure;
  }
  release();
  return ktcap::Status();
}

ktcap::Status writeTemporary(const std::string& path, const void* data, std::size_t size,
                             const AtomicWriteOptions& options, PendingFile* out) {
  out->discard();
  FileSystem* files = filesOf(options);
  const std::string folder = folderOf(path);
  // A dot file, so that a listing of the folder never shows it.
  std::string temp = files->temporaryFolder(folder) + "/." + fileOf(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int note = -1;
  std::string reason;
  const int fd = options.notes != nullptr
                     ? options.notes->create(files, name.data(), options.mode, &note, &reason)
                     : files->createTemporary(name.data(), options.mode, &reason);
  if (fd < 0) return systemError("cannot create a file in '" + folder + "'", reason);
  temp.assign(name.data());

  bool ok = files->writeAll(fd, data, size, &reason) && files->syncFile(fd, &reason);
  std::string closeReason;
  if (!files->closeFile(fd, &closeReason) && ok) {
    ok = false;
    reason = closeReason;
  }
  if (!ok) {
    files->removeFile(temp);
    if (options.notes != nullptr) options.notes->forget(note);
    return systemError("cannot write '" + temp + "'", reason);
  }
  out->target = path;
  out->temp = std::move(temp);
  out->files = files;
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
  if (options.syncFolder) filesOf(options)->syncFolder(folderOf(path));
  return status;
}

void syncFolder(const std::string& folder) { systemFileSystem()->syncFolder(folder); }

}  // namespace ktimg
