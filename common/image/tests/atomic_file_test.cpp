// atomic_file_test.cpp - files appear whole or not at all: every failure
// (no folder, a write cut short by a full disk, a rename refused, a pending
// file dropped) leaves no temporary file behind and the old file as it was.
#include "common/image/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Counts the notes and checks that each one made is forgotten once.
class CountingNotes : public ktimg::TemporaryFileNotes {
 public:
  int create(ktimg::FileSystem* files, char* pattern, unsigned mode, int* note,
             std::string* error) override {
    *note = ++made;
    live.insert(*note);
    return files->createTemporary(pattern, mode, error);
  }
  void forget(int note) override { EXPECT_EQ(live.erase(note), 1u) << "note " << note; }
  int made = 0;
  std::set<int> live;
};

TEST(AtomicFileTest, WritesReplacesAndKeepsTheMode) {
  kt::test::TempDir dir("atomic-file-test");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "a.png";
  ASSERT_TRUE(kt::test::writeFile(path, "old contents"));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  CountingNotes notes;
  ktimg::AtomicWriteOptions options;
  options.notes = &notes;
  const std::string bytes(100000, 'x');
  const ktcap::Status status =
      ktimg::writeFileAtomically(path, bytes.data(), bytes.size(), options);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(kt::test::readFile(path), bytes);
  EXPECT_EQ(modeOf(path), 0600u);  // the new file's, not the replaced one's
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.png"});
  EXPECT_EQ(notes.made, 1);
  EXPECT_TRUE(notes.live.empty());

  // A mode of the caller's is applied whatever the umask.
  const mode_t mask = umask(077);
  options.mode = 0644;
  ASSERT_TRUE(ktimg::writeFileAtomically(dir / "b.png", "b", 1, options).ok());
  umask(mask);
  EXPECT_EQ(modeOf(dir / "b.png"), 0644u);
}

TEST(AtomicFileTest, APendingFileAppearsOnlyWhenCommitted) {
  kt::test::TempDir dir("atomic-file-test");
  ASSERT_TRUE(dir.ok());
  CountingNotes notes;
  ktimg::AtomicWriteOptions options;
  options.notes = &notes;
  {
    ktimg::PendingFile dropped;
    ASSERT_TRUE(ktimg::writeTemporary(dir / "dropped.png", "d", 1, options, &dropped).ok());
    ASSERT_EQ(namesIn(dir.path()).size(), 1u);
    EXPECT_EQ(namesIn(dir.path())[0].rfind(".dropped.png.", 0), 0u);  // hidden
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());

  ktimg::PendingFile kept;
  ASSERT_TRUE(ktimg::writeTemporary(dir / "kept.png", "k", 1, options, &kept).ok());
  ktimg::PendingFile moved = std::move(kept);
  EXPECT_TRUE(kept.empty());
  ASSERT_TRUE(moved.commit().ok());
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.png"});

  // A rename that fails (the path is a folder that is not empty) removes the
  // temporary file.
  ASSERT_EQ(mkdir((dir / "busy.png").c_str(), 0700), 0);
  ASSERT_TRUE(kt::test::writeFile(dir / "busy.png/inside", "i"));
  ktimg::PendingFile refused;
  ASSERT_TRUE(ktimg::writeTemporary(dir / "busy.png", "r", 1, options, &refused).ok());
  const ktcap::Status status = refused.commit();
  EXPECT_EQ(status.message().rfind("cannot rename '" + dir.path() + "/.busy.png.", 0), 0u)
      << status.message();
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"busy.png", "kept.png"}));
  EXPECT_EQ(notes.made, 3);
  EXPECT_TRUE(notes.live.empty());
}

// A full disk, shown by a file size limit: the write fails with one line
// that says why, the old file stays, and no temporary file is left. In a
// child process, whose limit does not reach the test.
TEST(AtomicFileTest, AWriteCutShortLeavesNothing) {
  kt::test::TempDir dir("atomic-file-test");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "a.png";
  ASSERT_TRUE(kt::test::writeFile(path, "old"));
  const std::string message = dir / "message";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string bytes(10000, 'x');
    const ktcap::Status status =
        ktimg::writeFileAtomically(path, bytes.data(), bytes.size(), ktimg::AtomicWriteOptions());
    FILE* out = std::fopen(message.c_str(), "w");
    if (out != nullptr) {
      std::fputs(status.message().c_str(), out);
      std::fclose(out);
    }
    _exit(status.ok() ? 1 : 0);
  }
  const kt::test::ChildExit exit = kt::test::waitChild(child, std::chrono::seconds(60));
  ASSERT_FALSE(exit.timedOut);
  ASSERT_EQ(exit.exitCode, 0) << "signal " << exit.killSignal;
  const std::string line = kt::test::readFile(message);
  EXPECT_EQ(line.rfind("cannot write '" + dir.path() + "/.a.png.", 0), 0u) << line;
  EXPECT_NE(line.find("': File too large"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(kt::test::readFile(path), "old");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.png", "message"}));

  // No folder: nothing to clean up, and the folder is named.
  const ktcap::Status missing =
      ktimg::writeFileAtomically(dir / "none/a.png", "x", 1, ktimg::AtomicWriteOptions());
  EXPECT_EQ(missing.message(),
            "cannot create a file in '" + dir.path() + "/none': No such file or directory");
}

TEST(AtomicFileTest, FolderOf) {
  EXPECT_EQ(ktimg::folderOf("a.png"), ".");
  EXPECT_EQ(ktimg::folderOf("/a.png"), "/");
  EXPECT_EQ(ktimg::folderOf("x/y/a.png"), "x/y");
}

}  // namespace
