// file_system_windows.cpp - the Windows FileSystem (see file_system.h):
// UTF-8 paths as UTF-16, owner-only files by an access list for the user
// alone, FlushFileBuffers for a file's sync, renames that replace. A folder
// cannot be synced on Windows: NTFS journals the rename, so syncFolder does
// nothing.
//
// A temporary file's handle stays open from closeFile to its rename (or
// removal): the rename then goes by that handle and the file is not opened
// again by name. Under Wine each open and close is a round trip to its one
// server, which every thread of the program shares.
//
// Temporary files are made in a hidden folder of their own inside the
// target's folder (temporaryFolder), which is made when its first file is
// and removed once its last one has been renamed or removed. On a case-
// sensitive Unix file system Wine finds that no other case of a new name
// exists by reading the whole folder: in a folder that fills with
// thousands of captures each new name costs a read of all of them, and
// each file has two new names, its temporary one and its own. The
// temporary one is now made in a folder of a few files.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/image/atomic_file.h"
#include "common/image/file_system.h"
#include "common/image/windows/owner_only.h"
#include "common/image/windows/windows_text.h"

namespace ktimg {
namespace {

// The hidden folder of the temporary files, inside the target's folder.
constexpr char kTemporaryFolderName[] = ".kt-temporary-files";

bool isTemporaryFolder(const std::string& folder) {
  const std::size_t length = sizeof kTemporaryFolderName - 1;
  return folder.size() > length && isPathSeparator(folder[folder.size() - length - 1]) &&
         folder.compare(folder.size() - length, length, kTemporaryFolderName) == 0;
}

bool failed(std::string* error, DWORD code = GetLastError()) {
  *error = systemErrorText(code);
  return false;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Made once: the user's identity is read from the process's token, several
// system calls, and does not change while the process runs. Only read
// afterwards, by any thread.
SECURITY_ATTRIBUTES* ownerOnly(bool folder) {
  static OwnerOnly forFiles(false);
  static OwnerOnly forFolders(true);
  return folder ? forFolders.attributes() : forFiles.attributes();
}

// The NT form of a path for a rename by handle: \??\ and the full path.
std::wstring ntPathOf(const std::string& path) {
  const std::wstring wide = wideOf(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  if (full.compare(0, 4, L"\\\\?\\") == 0) return L"\\??\\" + full.substr(4);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames the open file over `to`; false when the system does not.
bool renameByHandle(HANDLE file, const std::string& to) {
  const std::wstring name = ntPathOf(to);
  if (name.empty()) return false;
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  // The file stays on its volume (its temporary folder is inside the
  // target's), so this is a rename, never the copy that
  // MOVEFILE_WRITE_THROUGH would flush.
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

class WindowsFileSystem : public FileSystem {
 public:
  int createTemporary(char* pattern, unsigned mode, std::string* error) override {
    std::string name(pattern);
    if (name.size() < 6 || name.compare(name.size() - 6, 6, "XXXXXX") != 0) {
      failed(error, ERROR_INVALID_NAME);
      return -1;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    SECURITY_ATTRIBUTES* security = mode == 0600 ? ownerOnly(false) : &inherited;
    if (security == nullptr) {
      failed(error);
      return -1;
    }
    const std::string folder = folderOf(name);
    const bool inTemporaryFolder = isTemporaryFolder(folder);
    if (inTemporaryFolder && !enterTemporaryFolder(folder, mode == 0600, error)) return -1;
    const int fd = createIn(&name, security, error);
    if (inTemporaryFolder) {
      std::lock_guard<std::mutex> lock(mutex);
      if (fd >= 0) {
        temporaryFiles.insert(name);
      } else {
        leaveTemporaryFolderLocked(folder);
      }
    }
    if (fd < 0) return -1;
    name.copy(pattern, name.size());
    return fd;
  }

  // createTemporary's file, its name's XXXXXX replaced in *name.
  int createIn(std::string* pattern, SECURITY_ATTRIBUTES* security, std::string* error) {
    std::string& name = *pattern;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^
                         (static_cast<std::uint64_t>(GetCurrentThreadId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::uint64_t bits = seed >> 16;
      for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = kLetters[bits % 36];
        bits /= 36;
      }
      // DELETE for the rename by handle; others may still remove it (a
      // second Ctrl-C removes the temporary files by name).
      const HANDLE file =
          CreateFileW(wideOf(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, security,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        failed(error, code);
        return -1;
      }
      const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY | _O_WRONLY);
      if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(wideOf(name).c_str());
        failed(error, ERROR_TOO_MANY_OPEN_FILES);
        return -1;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        written[fd] = name;
      }
      return fd;
    }
    failed(error, ERROR_FILE_EXISTS);
    return -1;
  }

  bool writeAll(int fd, const void* data, std::size_t size, std::string* error) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(handleOf(fd), bytes, chunk, &written, nullptr)) return failed(error);
      if (written == 0) return failed(error, ERROR_DISK_FULL);
      bytes += written;
      size -= written;
    }
    return true;
  }

  bool syncFile(int fd, std::string* error) override {
    return FlushFileBuffers(handleOf(fd)) || failed(error);
  }

  // A temporary file's descriptor is kept for its rename or removal.
  bool closeFile(int fd, std::string* error) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto found = written.find(fd);
      if (found != written.end()) {
        closed[found->second] = fd;
        written.erase(found);
        return true;
      }
    }
    return _close(fd) == 0 || failed(error, ERROR_INVALID_HANDLE);
  }

  bool renameOver(const std::string& from, const std::string& to, std::string* error) override {
    const int fd = takeKept(from);
    bool renamed = false;
    if (fd >= 0) {
      renamed = renameByHandle(handleOf(fd), to);
      _close(fd);
    }
    if (!renamed) {
      renamed = MoveFileExW(wideOf(from).c_str(), wideOf(to).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
                failed(error);
    }
    // One whose rename failed is removed by the caller.
    if (renamed) forgetTemporary(from);
    return renamed;
  }

  void removeFile(const std::string& path) override {
    const int fd = takeKept(path);
    if (fd >= 0) _close(fd);
    DeleteFileW(wideOf(path).c_str());
    forgetTemporary(path);
  }

  std::string temporaryFolder(const std::string& folder) override {
    return folder + "/" + kTemporaryFolderName;
  }

  void syncFolder(const std::string&) override {}

  bool makeFolder(const std::string& path, bool ownerOnly, bool* exists,
                  std::string* error) override {
    *exists = false;
    SECURITY_ATTRIBUTES* security = ownerOnly ? ktimg::ownerOnly(true) : nullptr;
    if (ownerOnly && security == nullptr) return failed(error);
    if (CreateDirectoryW(wideOf(path).c_str(), security)) return true;
    const DWORD code = GetLastError();
    *exists = code == ERROR_ALREADY_EXISTS;
    return failed(error, code);
  }

 private:
  // A temporary file is about to be made in `folder`, a temporary folder:
  // made with the first (owner-only for an owner-only file), or found left
  // by a run that was ended.
  bool enterTemporaryFolder(const std::string& folder, bool ownerOnlyFile, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex);
    int& files = temporaryFolders[folder];
    if (files == 0) {
      SECURITY_ATTRIBUTES* security = ownerOnlyFile ? ktimg::ownerOnly(true) : nullptr;
      const std::wstring wide = wideOf(folder);
      const bool made =
          (!ownerOnlyFile || security != nullptr) &&
          (CreateDirectoryW(wide.c_str(), security) || GetLastError() == ERROR_ALREADY_EXISTS);
      if (!made) {
        failed(error);
        temporaryFolders.erase(folder);
        return false;
      }
      // Hidden, as a dot name is on POSIX (and under Wine, which hides dot
      // names itself), so Explorer does not show it during a run; a folder
      // that stays visible only looks untidy, so a failure here is not one
      // of the write.
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    ++files;
    return true;
  }

  // One file fewer in the temporary folder `folder`, which goes with its
  // last one.
  void leaveTemporaryFolderLocked(const std::string& folder) {
    const auto found = temporaryFolders.find(folder);
    if (found == temporaryFolders.end() || --found->second > 0) return;
    temporaryFolders.erase(found);
    RemoveDirectoryW(wideOf(folder).c_str());  // fails while a stranger's file is in it
  }

  // `path` is gone (renamed or removed); if it was a file of a temporary
  // folder, the folder has one file fewer.
  void forgetTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (temporaryFiles.erase(path) == 0) return;
    leaveTemporaryFolderLocked(folderOf(path));
  }

  // The kept descriptor of the temporary file `path`, now the caller's to
  // close; -1 if none is kept.
  int takeKept(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = closed.find(path);
    if (found == closed.end()) return -1;
    const int fd = found->second;
    closed.erase(found);
    return fd;
  }

  std::mutex mutex;
  std::map<int, std::string> written;           // mutex: temporary files still being written
  std::map<std::string, int> closed;            // mutex: written and closed, kept for the rename
  std::set<std::string> temporaryFiles;         // mutex: those in a temporary folder
  std::map<std::string, int> temporaryFolders;  // mutex: the temporary folders, their files
};

}  // namespace

FileSystem* systemFileSystem() {
  static WindowsFileSystem system;
  return &system;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace ktimg
