// image_writer_test.cpp - the writer's threads: files appear in the order
// they were handed over, and a failure or a stop leaves no temporary file,
// also of the files written behind it. Each case waits for the writer's
// wake-ups, one per finished file, so that every file is finished before
// the writer is asked for them.
#include "files/image_writer.h"

#include <gtest/gtest.h>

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

}  // namespace
