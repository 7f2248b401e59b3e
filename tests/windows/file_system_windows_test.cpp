// file_system_windows_test.cpp - the Windows FileSystem (common/image/
// windows/file_system_windows.cpp) under Wine: a folder and a file made
// owner-only grant nobody but the user (and the system itself), where a
// default folder lets everyone in; an atomic write replaces a file whole
// under a UTF-8 name beyond ASCII; temporary files wait in a hidden folder
// of their own, which goes with the last of them; failures say the
// system's own reason.
//
// Wine keeps no access list of its own: it maps the one given to the Unix
// mode (the user's entry to user and group, nothing to others) and reads a
// list back from the mode (the user and SYSTEM). So the check is who is
// named, not the list's exact form.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/image/atomic_file.h"
#include "common/image/file_system.h"
#include "common/image/windows/windows_text.h"

namespace {

using ktimg::utf8Of;
using ktimg::wideOf;

std::string scratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Wine hands out the same process IDs run after run: the time too.
  return utf8Of(temp) + "kt-fs-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// Who `path`'s access list lets in (SIDs as text).
struct Access {
  bool read = false;
  std::vector<std::string> who;
};

Access accessOf(const std::string& path) {
  Access access;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(wideOf(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return access;
  }
  access.read = true;
  if (acl == nullptr) access.who.push_back("S-1-1-0");  // no list: everyone
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    const ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    access.who.push_back(text != nullptr ? utf8Of(text) : "?");
    if (text != nullptr) LocalFree(text);
  }
  LocalFree(descriptor);
  return access;
}

std::string userSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  const std::string out = utf8Of(text);
  LocalFree(text);
  return out;
}

// The names in `folder`, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wideOf(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = utf8Of(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Nobody but the user and the system itself (S-1-5-18).
bool onlyTheUser(const Access& access) {
  if (!access.read || access.who.empty()) return false;
  const std::string user = userSid();
  for (const std::string& who : access.who) {
    if (who != user && who != "S-1-5-18") return false;
  }
  return true;
}

TEST(WindowsFileSystem, OwnerOnlyFolderAndFilesAndTheSystemsOwnReasons) {
  ktimg::FileSystem* files = ktimg::systemFileSystem();
  const std::string folder = scratchFolder() + "-\xc3\xa9\xe6\x8c\x87";  // "-é指"
  bool exists = false;
  std::string error;
  ASSERT_TRUE(files->makeFolder(folder, true, &exists, &error)) << error;
  EXPECT_FALSE(files->makeFolder(folder, true, &exists, &error));
  EXPECT_TRUE(exists);

  EXPECT_TRUE(onlyTheUser(accessOf(folder))) << folder;
  // A folder made as folders are by default lets others in: the check can
  // tell.
  const std::string open = scratchFolder() + "-default";
  ASSERT_TRUE(files->makeFolder(open, false, &exists, &error)) << error;
  EXPECT_FALSE(onlyTheUser(accessOf(open)));
  RemoveDirectoryW(wideOf(open).c_str());

  // An atomic write over an existing file: the new bytes, owner-only, no
  // temporary file left.
  const std::string path = folder + "\\print-\xc3\xa9.png";
  ktimg::AtomicWriteOptions options;
  ASSERT_TRUE(ktimg::writeFileAtomically(path, "old", 3, options).ok());
  const ktcap::Status written = ktimg::writeFileAtomically(path, "newer", 5, options);
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_TRUE(onlyTheUser(accessOf(path))) << path;
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"print-\xc3\xa9.png"});
  const HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char bytes[16] = {};
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(bytes, got), "newer");

  // Temporary files wait in a hidden folder of their own, owner-only,
  // which stays while one of them does: one renamed into place, one
  // written and dropped, not renamed, which goes too (its handle is kept
  // open for the rename until then).
  {
    const std::string waiting = files->temporaryFolder(folder);
    ktimg::PendingFile kept;
    ktimg::PendingFile dropped;
    ASSERT_TRUE(ktimg::writeTemporary(folder + "\\kept.png", "k", 1, options, &kept).ok());
    ASSERT_TRUE(ktimg::writeTemporary(folder + "\\dropped.png", "x", 1, options, &dropped).ok());
    EXPECT_EQ(namesIn(waiting).size(), 2u);
    EXPECT_TRUE(onlyTheUser(accessOf(waiting))) << waiting;
    ASSERT_TRUE(kept.commit().ok());
    EXPECT_EQ(namesIn(waiting).size(), 1u);
  }
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"kept.png", "print-\xc3\xa9.png"}))
      << "the temporary folder, or a temporary file, was left";

  // A folder on a drive that is not there: the system's own reason, not
  // errno's guess.
  EXPECT_FALSE(files->makeFolder("Q:\\nowhere\\captures", true, &exists, &error));
  EXPECT_FALSE(exists);
  EXPECT_EQ(error, ktimg::systemErrorText(ERROR_PATH_NOT_FOUND));
  const ktcap::Status missing = ktimg::writeFileAtomically("Q:\\nowhere\\a.png", "a", 1, options);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find(ktimg::systemErrorText(ERROR_PATH_NOT_FOUND)), std::string::npos)
      << missing.message();

  DeleteFileW(wideOf(path).c_str());
  DeleteFileW(wideOf(folder + "\\kept.png").c_str());
  RemoveDirectoryW(wideOf(folder).c_str());
}

}  // namespace
