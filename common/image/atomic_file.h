// atomic_file.h - files that appear complete or not at all: the bytes go to
// a hidden temporary file in the same folder, are flushed to disk and the
// file is renamed over its path.
//
// The two halves can run on different threads: writeTemporary() (any
// thread) leaves a flushed temporary file, and its commit() renames it into
// place; the rename of the folder entry is made durable by a folder sync,
// once for a whole batch of commits if the caller likes. Each file stays
// complete or absent either way; a batch only decides when a crash can no
// longer lose the names.
#ifndef KT_COMMON_IMAGE_ATOMIC_FILE_H
#define KT_COMMON_IMAGE_ATOMIC_FILE_H

#include <cstddef>
#include <string>

#include "common/Status.h"
#include "common/image/file_system.h"

namespace ktimg {

// Where a writer notes the temporary files it makes, for a program that
// must remove them from a signal handler. Implementations are called from
// any thread.
class TemporaryFileNotes {
 public:
  virtual ~TemporaryFileNotes() = default;
  // Makes the file `pattern` names (its last six characters XXXXXX,
  // replaced) as files->createTemporary(pattern, mode, error) does, and
  // notes it in *note. Returns the descriptor, or -1 with *error set.
  virtual int create(FileSystem* files, char* pattern, unsigned mode, int* note,
                     std::string* error) = 0;
  // The file of `note` has been renamed into place or removed.
  virtual void forget(int note) = 0;
};

struct AtomicWriteOptions {
  unsigned mode = 0600;  // the new file's permissions (FileSystem::createTemporary)
  // writeFileAtomically: sync the folder after the rename. Off for a caller
  // that calls syncFolder() once after a batch.
  bool syncFolder = true;
  TemporaryFileNotes* notes = nullptr;  // null: noted nowhere
  FileSystem* files = nullptr;          // null: systemFileSystem()
};

// A temporary file written and flushed, not yet renamed over its path.
// Destroying it (or discard()) removes the temporary file. Movable, one owner.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { discard(); }
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool empty() const { return temp.empty(); }
  const std::string& path() const { return target; }
  // Renames the file over its path; on failure it is removed. Either way
  // the object is empty afterwards.
  ktcap::Status commit();
  // Removes the temporary file, if any.
  void discard();

 private:
  friend ktcap::Status writeTemporary(const std::string& path, const void* data, std::size_t size,
                                      const AtomicWriteOptions& options, PendingFile* out);
  void release();

  std::string target;
  std::string temp;  // "" when empty
  FileSystem* files = nullptr;
  TemporaryFileNotes* notes = nullptr;
  int note = -1;
};

// Writes `size` bytes to a new hidden file `.<name>.XXXXXX` beside `path`,
// with `options.mode`, and flushes it to disk (FileSystem::syncFile). On success *out holds
// it; on failure nothing is left on disk. Messages name the folder or file:
// "cannot create a file in 'DIR': REASON", "cannot write 'TEMP': REASON".
ktcap::Status writeTemporary(const std::string& path, const void* data, std::size_t size,
                             const AtomicWriteOptions& options, PendingFile* out);

// writeTemporary, commit, and with options.syncFolder the folder's sync.
ktcap::Status writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                  const AtomicWriteOptions& options);

// systemFileSystem()->syncFolder(folder).
void syncFolder(const std::string& folder);

// The folder part of a path: "." for a bare name, "/" for "/name"; on
// Windows '\\' separates parts too.
std::string folderOf(const std::string& path);

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_ATOMIC_FILE_H
