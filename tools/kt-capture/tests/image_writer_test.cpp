// image_writer_test.cpp - the writer's threads: files appear in the order
// they were handed over, and a failure or a stop leaves no temporary file,
// also of the files written behind it. Each case waits for the writer's
// wake-ups, one per finished file, so that every file is finished before
// the writer is asked for them. Files finished out of turn wait for the
// ones before them, and each batch of renames is made durable by one sync
// of its folder (seen through the tool's file system seam).
#include "files/image_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "counting_wakeup.h"
#include "testing/TempDir.h"
#include "tool_test_util.h"

namespace {

using kttest::listDir;

ktcap::WriteJob jobFor(const std::string& path, int sequence) {
  ktcap::WriteJob job;
  job.path = path;
  job.sequence = sequence;
  job.thumbnailFactor = 2;
  job.event.kind = ktcap::EventKind::Image;
  job.event.sensorId = "Supr000001";
  job.event.xDpi = job.event.yDpi = 500;
  job.event.image.width = 30;
  job.event.image.height = 40;
  job.event.image.pixels.assign(30 * 40, static_cast<unsigned char>(sequence));
  return job;
}

TEST(ImageWriter, WritesInOrderAndCleansUpAfterAFailureOrAStop) {
  const struct {
    const char* name;
    int failing;  // index of the job whose folder is missing; -1: none
    bool take;    // false: stopped with every file finished, none taken
    std::vector<std::string> files;
  } cases[] = {
      {"all written", -1, true, {"a-1.png", "a-2.png", "a-3.png", "a-4.png", "a-5.png"}},
      {"the first fails", 0, true, {}},
      {"the third fails", 2, true, {"a-1.png", "a-2.png"}},
      {"stopped before any was taken", -1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kt::test::TempDir dir("image-writer-test");
    ASSERT_TRUE(dir.ok());
    kttest::CountingWakeup wake;
    ktcap::ImageWriter writer(3);
    ASSERT_TRUE(writer.start(&wake).ok());
    constexpr int kJobs = 5;
    for (int i = 0; i < kJobs; ++i) {
      const std::string folder = i == c.failing ? dir / "missing" : dir.path();
      writer.submit(jobFor(folder + "/a-" + std::to_string(i + 1) + ".png", i + 1));
    }
    ASSERT_TRUE(wake.waitFor(kJobs));
    if (c.take) {
      const std::vector<ktcap::WriteJob> jobs = writer.takeWritten();
      const std::size_t expected = c.failing < 0 ? kJobs : static_cast<std::size_t>(c.failing) + 1;
      ASSERT_EQ(jobs.size(), expected);
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].sequence, static_cast<int>(i) + 1);
        EXPECT_EQ(jobs[i].status.ok(), static_cast<int>(i) != c.failing)
            << jobs[i].status.message();
        EXPECT_EQ(jobs[i].thumbnail.width, 15);
      }
      if (c.failing >= 0) {
        EXPECT_EQ(jobs.back().status.message().rfind(
                      "cannot create a file in '" + dir.path() + "/missing': ", 0),
                  0u);
        // Later ones are dropped, not written, and nothing more is renamed.
        writer.submit(jobFor(dir / "late.png", 9));
        EXPECT_TRUE(writer.takeWritten().empty());
      }
    }
    writer.stop();
    EXPECT_EQ(writer.outstanding(), 0u);
    EXPECT_EQ(listDir(dir.path()), c.files);
  }
}

// Holds back the writing of one file until released, and counts the
// renames and the folder syncs.
class HeldFile : public ktcap::ToolEnvWrapper {
 public:
  explicit HeldFile(std::string held)
      : ToolEnvWrapper(ktcap::defaultToolEnv()), held(std::move(held)) {}

  int createTemporary(char* pattern, unsigned mode, std::string* error) override {
    const bool isHeld = std::string(pattern).find("/." + held + ".") != std::string::npos;
    const int fd = ToolEnvWrapper::createTemporary(pattern, mode, error);
    std::lock_guard<std::mutex> lock(mutex);
    if (isHeld) heldFd = fd;
    return fd;
  }
  bool writeAll(int fd, const void* data, std::size_t size, std::string* error) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (fd == heldFd) released.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    return ToolEnvWrapper::writeAll(fd, data, size, error);
  }
  bool renameOver(const std::string& from, const std::string& to, std::string* error) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      renames.push_back(to.substr(to.rfind('/') + 1));
    }
    return ToolEnvWrapper::renameOver(from, to, error);
  }
  void syncFolder(const std::string& folder) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++folderSyncs[folder];
    }
    ToolEnvWrapper::syncFolder(folder);
  }

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    released.notify_all();
  }

  const std::string held;
  std::mutex mutex;
  std::condition_variable released;
  int heldFd = -1;                         // guarded by mutex
  bool open = false;                       // guarded by mutex
  std::vector<std::string> renames;        // guarded by mutex
  std::map<std::string, int> folderSyncs;  // guarded by mutex
};

TEST(ImageWriter, FilesFinishedOutOfTurnWaitAndEachBatchSyncsItsFolderOnce) {
  kt::test::TempDir dir("image-writer-order");
  ASSERT_TRUE(dir.ok());
  HeldFile files("a-1.png");
  // In force until the writer's threads are gone; the held file released
  // before the writer stops, whatever ends the test.
  struct InForce {
    explicit InForce(HeldFile* files) { ktcap::setToolEnvForTesting(files); }
    ~InForce() { ktcap::setToolEnvForTesting(nullptr); }
  } inForce(&files);
  kttest::CountingWakeup wake;
  ktcap::ImageWriter writer(3);
  struct Released {
    HeldFile& files;
    ~Released() { files.release(); }
  } released{files};
  ASSERT_TRUE(writer.start(&wake).ok());
  constexpr int kJobs = 4;
  for (int i = 0; i < kJobs; ++i) {
    writer.submit(jobFor(dir / ("a-" + std::to_string(i + 1) + ".png"), i + 1));
  }
  // The first is held; the others finish on the other threads.
  ASSERT_TRUE(wake.waitFor(kJobs - 1));
  wake.take();
  EXPECT_TRUE(writer.takeWritten().empty()) << "files renamed before the first was written";
  {
    std::lock_guard<std::mutex> lock(files.mutex);
    EXPECT_TRUE(files.renames.empty());
    EXPECT_TRUE(files.folderSyncs.empty());
  }
  files.release();
  ASSERT_TRUE(wake.waitFor(1));
  const std::vector<ktcap::WriteJob> jobs = writer.takeWritten();
  ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kJobs));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].sequence, static_cast<int>(i) + 1);
    EXPECT_TRUE(jobs[i].status.ok()) << jobs[i].status.message();
  }
  writer.stop();
  const std::vector<std::string> inOrder = {"a-1.png", "a-2.png", "a-3.png", "a-4.png"};
  EXPECT_EQ(files.renames, inOrder);
  EXPECT_EQ(files.folderSyncs, (std::map<std::string, int>{{dir.path(), 1}}))
      << "the batch's renames were not made durable by one sync of their folder";
  EXPECT_EQ(listDir(dir.path()), inOrder);
}

}  // namespace
