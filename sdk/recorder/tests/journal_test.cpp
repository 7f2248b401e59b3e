// journal_test.cpp - the journal on its own: running() says whether a
// record would still be written, so that calling threads stop copying
// images once nothing writes them; records reach the file a batch period
// after they come, a full batch at once.
#include "recorder/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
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

ktrec::Record fingerRecord() {
  ktrec::Record r;
  r.entry = ktrec::entryIndex("UFS_IsFingerOn");
  r.thread = 1;
  r.hasHandle = true;
  r.handle = 1;
  return r;
}

// Whole lines in the folder's calls.jsonl now.
long linesIn(const std::string& folder) {
  std::ifstream in(folder + "/" + ktrec::kCallsFile, std::ios::binary);
  return static_cast<long>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Records wait for the writer no longer than its batch period; a full
// batch does not wait for the period to end. The writer is woken for the
// first record of a batch and for the one that fills it.
TEST(JournalTest, RecordsAreWrittenAfterTheBatchPeriodAndAFullBatchAtOnce) {
  TempDir dir{"kt-journal-batch"};
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    std::chrono::milliseconds period;
    std::size_t records;
  };
  const Case cases[] = {
      {"one record, the usual period", ktrec::kBatchPeriod, 1},
      {"a few records, the usual period", ktrec::kBatchPeriod, 3},
      {"a full batch, a period of an hour", std::chrono::hours(1), ktrec::kBatchRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / std::to_string(c.records);
    int fd = -1;
    ASSERT_TRUE(ktrec::openRecordingFolder(folder, &fd).ok());
    ktrec::Journal journal(c.period);
    ASSERT_TRUE(journal.start(fd, folder, "{}\n").ok());
    // Twice: the second time the writer sleeps for certain (the first
    // batch may come before it first waits).
    long wanted = 0;
    for (int round = 1; round <= 2; ++round) {
      for (std::size_t i = 0; i < c.records; ++i) journal.add(fingerRecord());
      wanted += static_cast<long>(c.records);
      // Well within the deadline: 20 ms, or at once.
      EXPECT_TRUE(waitUntil([&] { return linesIn(folder) == wanted; }, std::chrono::seconds(5)))
          << linesIn(folder) << " of " << wanted << " lines written after 5 s";
    }
    journal.stop();
    EXPECT_EQ(linesIn(folder), wanted);
  }
}

// flush() (the recorder's after UFS_Uninit) writes what is queued at once,
// however long the batch period, and leaves no writer thread: stopIfIdle(),
// what an unloading under the loader lock may do, then finishes the
// recording with end.json. Records that come after a flush start a new
// writer, and while it runs stopIfIdle() leaves the recording alone.
TEST(JournalTest, AFlushWritesAtOnceAndLeavesNoThreadForTheUnload) {
  TempDir dir{"kt-journal-flush"};
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir / "rec";
  const std::string end = folder + "/" + ktrec::kEndFile;
  int fd = -1;
  ASSERT_TRUE(ktrec::openRecordingFolder(folder, &fd).ok());
  ktrec::Journal journal(std::chrono::hours(1));
  ASSERT_TRUE(journal.start(fd, folder, "{}\n").ok());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    journal.add(fingerRecord());
    journal.add(imageRecord(4));
    journal.flush();
    EXPECT_EQ(linesIn(folder), 2L * round) << "flush() returned before the records were written";
  }
  journal.add(fingerRecord());
  EXPECT_FALSE(journal.stopIfIdle()) << "finished while its writer thread ran";
  EXPECT_NE(access(end.c_str(), F_OK), 0);
  journal.flush();
  EXPECT_TRUE(journal.stopIfIdle());
  EXPECT_FALSE(journal.running());
  EXPECT_EQ(linesIn(folder), 5);
  EXPECT_EQ(access(end.c_str(), F_OK), 0) << "no end.json after stopIfIdle()";
  journal.stop();  // nothing left to do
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
