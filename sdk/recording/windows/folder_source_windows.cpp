// folder_source_windows.cpp - a recording read from its folder on Windows
// (see reader.h): UTF-8 names as UTF-16, a link (reparse point) never
// followed, only a regular file read, and at most its limit; the system's
// own texts for what fails.
#include <windows.h>

#include <string>

#include "common/image/windows/windows_text.h"
#include "recording/reader.h"

namespace ktrec {
namespace {

using ktcap::Status;

class FolderSource : public Source {
 public:
  explicit FolderSource(std::string folder) : folder(std::move(folder)) {}

  Status read(const std::string& name, std::int64_t limit, std::string* bytes) override {
    // Names come from the format; refuse anything that could leave the folder.
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\:") != std::string::npos) {
      return Status::error("not a file name of the recording");
    }
    const HANDLE file =
        CreateFileW(ktimg::wideOf(folder + "\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Status::error(ktimg::systemErrorText(GetLastError()));
    Status result = readOpen(file, limit, bytes);
    CloseHandle(file);
    return result;
  }

 private:
  static Status readOpen(HANDLE file, std::int64_t limit, std::string* bytes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
      return Status::error(ktimg::systemErrorText(GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Status::error("is a symlink");
    }
    if (GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::error("not a regular file");
    }
    const std::int64_t size =
        (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) return Status::error("larger than " + std::to_string(limit) + " bytes");
    // Read at most limit + 1 bytes: a file that grows meanwhile is caught too.
    bytes->assign(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    for (;;) {
      if (done == bytes->size()) {
        if (static_cast<std::int64_t>(bytes->size()) > limit) break;
        bytes->resize(bytes->size() + 1);
      }
      const std::size_t want = bytes->size() - done;
      DWORD got = 0;
      if (!ReadFile(file, &(*bytes)[done],
                    want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want), &got, nullptr)) {
        return Status::error(ktimg::systemErrorText(GetLastError()));
      }
      if (got == 0) break;
      done += got;
    }
    bytes->resize(done);
    if (static_cast<std::int64_t>(done) > limit) {
      return Status::error("larger than " + std::to_string(limit) + " bytes");
    }
    return Status();
  }

  const std::string folder;
};

}  // namespace

Status readRecordingFolder(const std::string& dir, Recording* out) {
  *out = Recording();
  const DWORD attributes = GetFileAttributesW(ktimg::wideOf(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Status::error("cannot open the folder: " + ktimg::systemErrorText(GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Status::error("cannot open the folder: " + ktimg::systemErrorText(ERROR_DIRECTORY));
  }
  FolderSource source(dir);
  return readRecording(source, out);
}

}  // namespace ktrec
