// reader_test.cpp - the recording reader on folders: a good recording is
// read whole; every bad one gets one line and an empty result, without a
// hang and without a file opened outside the folder.
#include "recording/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "recording/format.h"
#include "recording/fuzz/seed_format.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

// Unpacks a fuzzer seed into the folder `dir`.
void unpackSeed(const std::string& seed, const std::string& dir) {
  const std::string input = readFile(std::string(KT_RECORDING_SEEDS) + "/" + seed);
  ASSERT_FALSE(input.empty()) << seed;
  for (const auto& [name, bytes] : ktrec::splitSeed(input)) {
    ASSERT_TRUE(writeFile(dir + "/" + name, bytes));
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new copy of the good recording in a folder of its own.
  void fresh() {
    ASSERT_TRUE(root.ok());
    dir = root / ("rec-" + std::to_string(++copies));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    unpackSeed("seed-valid", dir);
  }
  void edit(const std::string& name, const std::string& from, const std::string& to) {
    ASSERT_TRUE(writeFile(dir + "/" + name, replaced(readFile(dir + "/" + name), from, to)));
  }

  TempDir root{"kt-reader-test"};
  int copies = 0;
  std::string dir;
};

TEST_F(ReaderTest, AGoodRecordingIsReadWhole) {
  ktrec::Recording recording;
  std::string problem;
  ASSERT_TRUE(ktrec::readRecordingFolder(dir, &recording, &problem)) << problem;
  EXPECT_EQ(recording.version, 1);
  EXPECT_EQ(recording.targetSoname, "UFScannerC.dll");
  ASSERT_EQ(recording.calls.size(), 17u);
  EXPECT_EQ(recording.calls[3].id, "SIM-A-\xE9");
  EXPECT_EQ(recording.calls[5].id.size(), 40u);
  EXPECT_FALSE(recording.calls[5].idTerminated);
  EXPECT_TRUE(recording.calls[13].threw);
  EXPECT_EQ(recording.calls[13].exceptionWhat, "injected");
  ASSERT_EQ(recording.calls[9].image, 0);
  ASSERT_EQ(recording.images.size(), 1u);
  EXPECT_EQ(recording.images[0].width, 8);
  EXPECT_EQ(recording.images[0].pixels[9], (1 * 31 + 1 * 7) % 256);
}

TEST_F(ReaderTest, BadRecordingsGetOneLineAndNothingElse) {
  const std::string outside = root / "outside.png";
  ASSERT_TRUE(writeFile(outside, readFile(dir + "/img-000010.png")));
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  } cases[] = {
      {"no meta.json", [&] { unlink((dir + "/meta.json").c_str()); }, "meta.json: No such file"},
      {"unknown version", [&] { edit("meta.json", "\"version\":1", "\"version\":2"); },
       "version 2 is not supported"},
      {"another format", [&] { edit("meta.json", "ktrec-recording", "other"); }, "format is"},
      {"meta not JSON", [&] { edit("meta.json", "{", "{{"); }, "not a JSON object"},
      {"cut short",
       [&] {
         const std::string calls = readFile(dir + "/calls.jsonl");
         ASSERT_TRUE(writeFile(dir + "/calls.jsonl", calls.substr(0, calls.size() - 7)));
       },
       "cut short"},
      {"seq out of order", [&] { edit("calls.jsonl", "\"seq\":5", "\"seq\":6"); },
       "line 5: \"seq\" is 6"},
      {"unknown entry point", [&] { edit("calls.jsonl", "UFS_Uninit", "UFS_Format"); },
       "unknown entry point"},
      {"no result",
       [&] { edit("calls.jsonl", "\"call\":\"UFS_Init\",\"ret\":0", "\"call\":\"UFS_Init\""); },
       "exactly one of"},
      {"ret out of range", [&] { edit("calls.jsonl", "\"ret\":-103", "\"ret\":99999999999"); },
       "out of range"},
      {"missing image", [&] { unlink((dir + "/img-000010.png").c_str()); },
       "img-000010.png: No such file"},
      {"path in an image name",
       [&] { edit("calls.jsonl", "\"image\":\"img-000010.png\"", "\"image\":\"../outside.png\""); },
       "is not \"img-000010.png\""},
      {"image symlink leaving the folder",
       [&] {
         unlink((dir + "/img-000010.png").c_str());
         ASSERT_EQ(symlink(outside.c_str(), (dir + "/img-000010.png").c_str()), 0);
       },
       "is a symlink"},
      {"huge image size", [&] { edit("calls.jsonl", "\"imageWidth\":8", "\"imageWidth\":100000"); },
       "out of range"},
      {"image of another size",
       [&] { edit("calls.jsonl", "\"imageWidth\":8", "\"imageWidth\":9"); },
       "is 8x6, the call says 9x6"},
      {"image not a PNG", [&] { ASSERT_TRUE(writeFile(dir + "/img-000010.png", "GIF89a")); },
       "not a readable PNG"},
      {"calls.jsonl a FIFO",
       [&] {
         unlink((dir + "/calls.jsonl").c_str());
         ASSERT_EQ(mkfifo((dir + "/calls.jsonl").c_str(), 0600), 0);
       },
       "not a regular file"},
      {"calls.jsonl past its limit",
       [&] { ASSERT_EQ(truncate((dir + "/calls.jsonl").c_str(), ktrec::kMaxCallsBytes + 1), 0); },
       "larger than"},
      {"deep nesting",
       [&] {
         ASSERT_TRUE(
             writeFile(dir + "/calls.jsonl", "{\"seq\":1,\"x\":" + std::string(5000, '[') + "}\n"));
       },
       "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.spoil();
    ktrec::Recording recording;
    recording.calls.resize(3);
    std::string problem;
    EXPECT_FALSE(ktrec::readRecordingFolder(dir, &recording, &problem));
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_TRUE(recording.calls.empty());
    EXPECT_TRUE(recording.images.empty());
  }
}

}  // namespace
}  // namespace test
}  // namespace kt
