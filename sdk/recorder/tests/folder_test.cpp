// folder_test.cpp - the recording folder's rules (owner-only, never a
// symlink, never a folder with something in it) and a recording that can no
// longer be written: one line on stderr, and the calls go on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "recording/format.h"
#include "recording/reader.h"
#include "sdk_under_test.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

constexpr int kGetScannerNumber = ktrec::entryIndex("UFS_GetScannerNumber");
constexpr int kGetCaptureImageBuffer = ktrec::entryIndex("UFS_GetCaptureImageBuffer");

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    setenv("KTREC_TARGET", KT_SIM_PATH, 1);
  }
  void TearDown() override { closeSdk(&sdk); }

  // Opens the recorder on `folder`; returns what it said on stderr.
  std::string open(const std::string& folder) {
    setenv("KTREC_DIR", folder.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const ktcap::Status opened = openSdk(KT_RECORDER_PATH, KT_SIM_PATH, &sdk);
    EXPECT_TRUE(opened.ok()) << opened.message();
    return ::testing::internal::GetCapturedStderr();
  }

  int scannerCount() {
    int count = -1;
    EXPECT_EQ(sdk.entry<UFS_GetScannerNumberFn>(kGetScannerNumber)(&count), 0);
    return count;
  }

  TempDir dir{"kt-recorder-folder"};
  SdkUnderTest sdk;
};

TEST_F(FolderTest, ANewFolderIsOwnerOnlyWhateverTheUmask) {
  const mode_t old = umask(0);
  const std::string folder = dir / "new";
  EXPECT_EQ(open(folder), "");
  sdk.sim.reset();
  sdk.sim.attach("SIM-A-000001", 8, 6, 500);
  scannerCount();
  closeSdk(&sdk);
  umask(old);
  EXPECT_EQ(modeOf(folder), 0700u);
  const auto names = listDir(folder);
  EXPECT_EQ(names, (std::vector<std::string>{"calls.jsonl", "end.json", "meta.json"}));
  for (const std::string& name : names) EXPECT_EQ(modeOf(folder + "/" + name), 0600u) << name;
}

// Each refused folder is left as it was, and the calls are forwarded.
TEST_F(FolderTest, FoldersThatAreNotEmptyOwnerOnlyFoldersAreRefused) {
  const std::string full = dir / "full";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile(full + "/calls.jsonl", "earlier\n"));
  const std::string groupReadable = dir / "group-readable";
  ASSERT_EQ(mkdir(groupReadable.c_str(), 0700), 0);
  ASSERT_EQ(chmod(groupReadable.c_str(), 0750), 0);
  const std::string real = dir / "real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string file = dir / "file";
  ASSERT_TRUE(writeFile(file, "x"));
  const std::string noParent = dir / "missing/rec";

  const struct {
    std::string folder;
    const char* says;
  } cases[] = {
      {full, "not empty"},         {groupReadable, "open to group or others"},
      {link, "symlink"},           {file, "not a folder"},
      {noParent, "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string err = open(c.folder);
    EXPECT_EQ(err.rfind("ktrec: cannot record into ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    sdk.sim.reset();
    sdk.sim.attach("SIM-A-000001", 8, 6, 500);
    EXPECT_EQ(scannerCount(), 1);
    closeSdk(&sdk);
  }
  EXPECT_EQ(readFile(full + "/calls.jsonl"), "earlier\n");
  EXPECT_EQ(listDir(full).size(), 1u);
  EXPECT_EQ(modeOf(groupReadable), 0750u);
  EXPECT_TRUE(listDir(real).empty());
}

// A file size limit makes the writes fail part-way, like a full disk.
TEST_F(FolderTest, AFailedWriteIsReportedOnceAndTheCallsGoOn) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const std::string folder = dir / "small";
  EXPECT_EQ(open(folder), "");
  sdk.sim.reset();
  void* scanner = sdk.sim.attach("SIM-A-000001", 64, 64, 500);
  sdk.sim.setFinger(scanner, 1);
  rlimit small = saved;
  small.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(scannerCount(), 1);
    std::vector<unsigned char> pixels(64 * 64);
    int w = 0, h = 0, r = 0;
    ASSERT_EQ(
        sdk.entry<UFS_CaptureSingleImageFn>(ktrec::entryIndex("UFS_CaptureSingleImage"))(scanner),
        0);
    ASSERT_EQ(sdk.entry<UFS_GetCaptureImageBufferInfoFn>(
                  ktrec::entryIndex("UFS_GetCaptureImageBufferInfo"))(scanner, &w, &h, &r),
              0);
    ASSERT_EQ(
        sdk.entry<UFS_GetCaptureImageBufferFn>(kGetCaptureImageBuffer)(scanner, pixels.data()), 0);
  }
  closeSdk(&sdk);
  const std::string err = ::testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("ktrec: cannot write img-000004.gray", 0), 0u) << err;
  EXPECT_NE(err.find("the calls go on"), std::string::npos) << err;
  // The calls before the image that could not be written are kept, whole,
  // and the image's partial file is gone.
  ktrec::Recording recording;
  const ktcap::Status readStatus = ktrec::readRecordingFolder(folder, &recording);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
  ASSERT_EQ(recording.calls.size(), 3u);
  EXPECT_EQ(recording.calls[2].entry, ktrec::entryIndex("UFS_GetCaptureImageBufferInfo"));
  EXPECT_NE(recording.incomplete.find("no end.json"), std::string::npos) << recording.incomplete;
  EXPECT_EQ(listDir(folder), (std::vector<std::string>{"calls.jsonl", "meta.json"}));
}

TEST_F(FolderTest, AnExistingEmptyOwnerOnlyFolderIsTaken) {
  const std::string folder = dir / "empty";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(open(folder), "");
  closeSdk(&sdk);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(listDir(folder), (std::vector<std::string>{"calls.jsonl", "end.json", "meta.json"}));
}

// Owner-only, empty, but another user's: refused, also for root, who could
// write into it.
TEST_F(FolderTest, AFolderOfAnotherUserIsRefusedEvenForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder another user's";
  const std::string folder = dir / "theirs";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string err = open(folder);
  EXPECT_NE(err.find("the folder belongs to another user"), std::string::npos) << err;
  closeSdk(&sdk);
  EXPECT_TRUE(listDir(folder).empty());
}

}  // namespace
}  // namespace test
}  // namespace kt
