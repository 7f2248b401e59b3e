// file_system.h - the system calls behind the files the tools write, behind
// one small seam: the POSIX calls (posix/file_system_posix.cpp) or the
// Windows ones (windows/file_system_windows.cpp, UTF-8 paths made UTF-16,
// owner-only files and folders by an access list that grants their owner
// alone). A program routes its writes through its own FileSystem to count or
// fail these calls in a test; a test one usually derives from
// FileSystemWrapper.
//
// Paths are UTF-8. Messages are the system's own texts. Every method may be
// called from any thread at once; removeFile also from a POSIX signal
// handler.
#ifndef KT_COMMON_IMAGE_FILE_SYSTEM_H
#define KT_COMMON_IMAGE_FILE_SYSTEM_H

#include <cstddef>
#include <string>

namespace ktimg {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Makes the file `pattern` names (its last six characters XXXXXX,
  // replaced), new, not inherited by child programs, with the permissions
  // `mode`: 0600 is readable and writable by its owner alone (on Windows an
  // access list for the owner alone, any other mode the folder's default).
  // Returns its descriptor, or -1 with the reason in *error.
  virtual int createTemporary(char* pattern, unsigned mode, std::string* error) = 0;
  // Writes all of `size` bytes; a full disk is an error, never a short file.
  virtual bool writeAll(int fd, const void* data, std::size_t size, std::string* error) = 0;
  // Flushes the file's bytes to the disk (fsync).
  virtual bool syncFile(int fd, std::string* error) = 0;
  virtual bool closeFile(int fd, std::string* error) = 0;
  // Renames `from` over `to`, which may exist.
  virtual bool renameOver(const std::string& from, const std::string& to, std::string* error) = 0;
  virtual void removeFile(const std::string& path) = 0;
  // Makes the renames in `folder` durable. Errors are not reported: the files
  // stay complete, only perhaps under their old names after a crash.
  virtual void syncFolder(const std::string& folder) = 0;
  // Makes one folder (its parent exists), owner-only or as folders are by
  // default. False with the reason when it cannot; an existing one is an
  // error too (*exists set).
  virtual bool makeFolder(const std::string& path, bool ownerOnly, bool* exists,
                          std::string* error) = 0;
  // The folder for the temporary files of the files written into `folder`:
  // `folder` itself, or one inside it that createTemporary makes as needed
  // and that goes once the last of its files has been renamed or removed
  // (on Windows, where a new name in a folder of thousands of files costs
  // Wine a read of the whole folder).
  virtual std::string temporaryFolder(const std::string& folder) { return folder; }
};

// Forwards every call to another FileSystem; tests derive from it.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target(target) {}
  int createTemporary(char* pattern, unsigned mode, std::string* error) override {
    return target->createTemporary(pattern, mode, error);
  }
  bool writeAll(int fd, const void* data, std::size_t size, std::string* error) override {
    return target->writeAll(fd, data, size, error);
  }
  bool syncFile(int fd, std::string* error) override { return target->syncFile(fd, error); }
  bool closeFile(int fd, std::string* error) override { return target->closeFile(fd, error); }
  bool renameOver(const std::string& from, const std::string& to, std::string* error) override {
    return target->renameOver(from, to, error);
  }
  void removeFile(const std::string& path) override { target->removeFile(path); }
  void syncFolder(const std::string& folder) override { target->syncFolder(folder); }
  bool makeFolder(const std::string& path, bool ownerOnly, bool* exists,
                  std::string* error) override {
    return target->makeFolder(path, ownerOnly, exists, error);
  }
  std::string temporaryFolder(const std::string& folder) override {
    return target->temporaryFolder(folder);
  }

 private:
  FileSystem* target;
};

// The system's own. Lives for the whole process.
FileSystem* systemFileSystem();

// Whether `c` separates a path's parts here: '/', and on Windows '\\' too.
bool isPathSeparator(char c);

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_FILE_SYSTEM_H
