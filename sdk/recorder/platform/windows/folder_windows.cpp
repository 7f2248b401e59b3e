// folder_windows.cpp - the owner-only recording folder on Windows (see
// folder.h).
//
// The folder's descriptor is a C runtime descriptor of the folder's handle
// (opened with FILE_FLAG_BACKUP_SEMANTICS, so that it cannot be removed or
// renamed while the recording runs); files are made inside it by the path
// the handle has now. New folders and files get an access list that grants
// the user alone and inherits nothing (common/image/windows/owner_only.h).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/image/windows/owner_only.h"
#include "common/image/windows/windows_text.h"
#include "recorder/folder.h"

namespace ktrec {

using ktcap::Status;
using ktimg::systemErrorText;
using ktimg::wideOf;
namespace {

void setErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      errno = ENOENT;
      break;
    default:
      errno = EIO;
  }
}

bool isEmptyFolder(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find, &entry));
  FindClose(find);
  return empty;
}

std::wstring pathOfHandle(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

}  // namespace

Status openRecordingFolder(const std::string& path, int* folder) {
  if (path.empty()) return Status::error("no folder named");
  const std::wstring wide = wideOf(path);
  ktimg::OwnerOnly ownerOnly(true);
  if (ownerOnly.attributes() == nullptr) {
    return Status::error("cannot read this user's identity: " + systemErrorText(GetLastError()));
  }
  bool created = CreateDirectoryW(wide.c_str(), ownerOnly.attributes()) != 0;
  if (!created && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Status::error("cannot create the folder: " + systemErrorText(GetLastError()));
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::error("it is not a folder (or a link, which is not followed)");
  }
  if (!created && !isEmptyFolder(wide)) {
    return Status::error("the folder is not empty (an earlier recording?)");
  }
  const HANDLE handle =
      CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL | WRITE_DAC,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Status::error("cannot open the folder: " + systemErrorText(GetLastError()));
  }
  if (!created) {
    // An existing empty folder of this user's: made owner-only as a new one
    // is (it fails where the user may not change its access list).
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(ownerOnly.attributes()->lpSecurityDescriptor, &present, &acl,
                              &defaulted);
    const DWORD error = SetSecurityInfo(
        handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, acl, nullptr);
    if (error != ERROR_SUCCESS) {
      CloseHandle(handle);
      return Status::error("cannot make the folder owner-only: " + systemErrorText(error));
    }
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY);
  if (fd < 0) {
    CloseHandle(handle);
    return Status::error("cannot open the folder: out of descriptors");
  }
  *folder = fd;
  return Status();
}

int createRecordingFile(int dirFd, const char* name) {
  const std::wstring folder = pathOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(dirFd)));
  if (folder.empty()) {
    setErrnoFrom(GetLastError());
    return -1;
  }
  ktimg::OwnerOnly ownerOnly(false);
  const HANDLE file =
      CreateFileW((folder + L"\\" + wideOf(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  ownerOnly.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ownerOnly.attributes() == nullptr || file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    setErrnoFrom(error);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_APPEND);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

void removeRecordingFile(int dirFd, const char* name) {
  const std::wstring folder = pathOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(dirFd)));
  if (!folder.empty()) DeleteFileW((folder + L"\\" + wideOf(name)).c_str());
}

bool truncateRecordingFile(int fd, long long size) { return _chsize_s(fd, size) == 0; }

void closeRecordingFile(int fd) { _close(fd); }

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // _write takes an unsigned int; a chunk at most 1 GiB.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
    const int n = _write(fd, p + done, chunk);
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
