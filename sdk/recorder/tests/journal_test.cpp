// journal_test.cpp - the journal on its own: running() says whether a
// record would still be written, so that calling threads stop copying
// images once nothing writes them.
#include "recorder/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "recorder/folder.h"
#include "recording/format.h"
#include "testing/Deadline.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

ktrec::Record imageRecord(int side) {
  ktrec::Record r;
  r.entry = ktrec::entryIndex("UFS_GetCaptureImageBuffer");
  r.thread = 1;
  r.hasHandle = true;
  r.handle = 1;
  r.imageWidth = r.imageHeight = side;
  r.pixels.assign(static_cast<std::size_t>(side) * side, 7);
  return r;
}

TEST(JournalTest, RunningTurnsFalseAfterAStopAndAfterAFailedWrite) {
  TempDir dir{"kt-journal-test"};
  ASSERT_TRUE(dir.ok());
  // The folder opened for a journal, its descriptor handed on.
  const auto startIn = [](ktrec::Journal& journal, const std::string& folder) {
    int fd = -1;
    ktcap::Status status = ktrec::openRecordingFolder(folder, &fd);
    if (status.ok()) status = journal.start(fd, folder, "{}\n");
    return status;
  };
  {
    ktrec::Journal journal;
    const ktcap::Status started = startIn(journal, dir / "stopped");
    ASSERT_TRUE(started.ok()) << started.message();
    EXPECT_TRUE(journal.running());
    journal.stop();
    EXPECT_FALSE(journal.running());
  }

  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  ktrec::Journal journal;
  const ktcap::Status started = startIn(journal, dir / "failed");
  ASSERT_TRUE(started.ok()) << started.message();
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  journal.add(imageRecord(64));
  const bool stopped = waitUntil([&] { return !journal.running(); }, std::chrono::seconds(20));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  journal.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stopped) << err;
  EXPECT_EQ(err.rfind("ktrec: cannot write img-000001.gray", 0), 0u) << err;
}

}  // namespace
}  // namespace test
}  // namespace kt
