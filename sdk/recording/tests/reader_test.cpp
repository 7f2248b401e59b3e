// reader_test.cpp - the recording reader on folders: a good recording is
// read whole; every bad one gets one line and an empty result, without a
// hang and without a file opened outside the folder.
#include "recording/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "recording/format.h"
#include "recording/fuzz/seed_format.h"
#include "testing/ChildProcess.h"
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
  // A new copy of a good recording (version 1 by default) in a folder of
  // its own.
  void fresh(const char* seed = "seed-valid") {
    ASSERT_TRUE(root.ok());
    dir = root / ("rec-" + std::to_string(++copies));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    unpackSeed(seed, dir);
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
  const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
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
      {"unknown version", [&] { edit("meta.json", "\"version\":1", "\"version\":3"); },
       "version 3 is not supported"},
      {"another format", [&] { edit("meta.json", "ktrec-recording", "other"); }, "format is"},
      {"meta not JSON", [&] { edit("meta.json", "{", "{{"); }, "not a JSON object"},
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
      {"image call unlike the size call before it",
       [&] { edit("calls.jsonl", "\"imageWidth\":8", "\"imageWidth\":9"); },
       "line 10: the image is 9x6, but the size last reported for its scanner is 8x6"},
      {"image before any size call",
       [&] {
         edit("calls.jsonl", "\"handle\":1,\"ret\":0,\"width\"",
              "\"handle\":2,\"ret\":0,\"width\"");
       },
       "the size last reported for its scanner is none"},
      {"image file of another width",
       [&] {
         edit("calls.jsonl", "\"width\":8", "\"width\":9");
         edit("calls.jsonl", "\"imageWidth\":8", "\"imageWidth\":9");
       },
       "is 8x6, the call says 9x6"},
      {"image file of another height",
       [&] {
         edit("calls.jsonl", "\"height\":6", "\"height\":7");
         edit("calls.jsonl", "\"imageHeight\":6", "\"imageHeight\":7");
       },
       "is 8x6, the call says 8x7"},
      {"image not a PNG", [&] { ASSERT_TRUE(writeFile(dir + "/img-000010.png", "GIF89a")); },
       "not a readable PNG"},
      {"calls.jsonl a FIFO",
       [&] {
         unlink((dir + "/calls.jsonl").c_str());
         ASSERT_EQ(mkfifo((dir + "/calls.jsonl").c_str(), 0600), 0);
       },
       "not a regular file"},
      // Seventeen images of the largest size pass 2^30 pixels: refused from
      // the lines, before any image file is read (there are none).
      {"images past the pixel bound",
       [&] {
         std::string calls =
             "{\"seq\":1,\"t\":0,\"d\":0,\"thread\":1,\"call\":\"UFS_GetCaptureImageBufferInfo\","
             "\"handle\":1,\"ret\":0,\"width\":8192,\"height\":8192,\"resolution\":500}\n";
         for (int seq = 2; seq <= 18; ++seq) {
           calls += "{\"seq\":" + std::to_string(seq) +
                    ",\"t\":0,\"d\":0,\"thread\":1,\"call\":\"UFS_GetCaptureImageBuffer\","
                    "\"handle\":1,\"ret\":0,\"image\":\"" +
                    ktrec::imageFileName(seq, 1) + "\",\"imageWidth\":8192,\"imageHeight\":8192}\n";
         }
         unlink((dir + "/img-000010.png").c_str());
         ASSERT_TRUE(writeFile(dir + "/calls.jsonl", calls));
       },
       "line 18: the images exceed 1073741824 pixels in all"},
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
    const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
    const std::string& problem = readStatus.message();
    EXPECT_FALSE(readStatus.ok());
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_TRUE(recording.calls.empty());
    EXPECT_TRUE(recording.images.empty());
  }
}

// A sparse calls.jsonl of 4 GiB is refused by its size, before it is read:
// in a child whose address space is bounded (where the sanitizers allow
// it), so that reading it into memory would fail.
TEST_F(ReaderTest, AHugeCallsFileIsRefusedBeforeItIsRead) {
  ASSERT_EQ(truncate((dir + "/calls.jsonl").c_str(), 4LL << 30), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit bound{3LL << 30, 3LL << 30};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
#endif
    try {
      ktrec::Recording recording;
      const ktcap::Status read = ktrec::readRecordingFolder(dir, &recording);
      _exit(!read.ok() && read.message() == "calls.jsonl: larger than 1073741824 bytes" ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  // Long enough for a reader that reads the whole file after all.
  const kt::test::ChildExit exit = kt::test::waitChild(child, std::chrono::seconds(120));
  EXPECT_FALSE(exit.timedOut) << "the reader was still at it after 120 s";
  EXPECT_EQ(exit.exitCode, 0) << "signal " << exit.killSignal;
}

// Version 2 keeps each image's bytes as they are, and end.json when the
// recording ended cleanly.
TEST_F(ReaderTest, VersionTwoHoldsRawImagesAndSaysWhetherItEndedCleanly) {
  fresh("seed-valid-v2");
  ktrec::Recording recording;
  const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
  EXPECT_EQ(recording.version, 2);
  EXPECT_EQ(recording.incomplete, "");
  ASSERT_EQ(recording.images.size(), 1u);
  EXPECT_EQ(recording.images[0].pixels.size(), 48u);
  EXPECT_EQ(recording.images[0].pixels[9], (1 * 31 + 1 * 7) % 256);

  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  } refused[] = {
      {"an image of another byte count",
       [&] { ASSERT_TRUE(writeFile(dir + "/img-000010.gray", std::string(49, 'x'))); },
       "img-000010.gray: larger than 48 bytes"},
      {"a short image", [&] { ASSERT_TRUE(writeFile(dir + "/img-000010.gray", "x")); },
       "img-000010.gray holds 1 bytes, the call says 8x6"},
      {"end.json counting other calls",
       [&] { ASSERT_TRUE(writeFile(dir + "/end.json", "{\"calls\":18}\n")); },
       "end.json says 18 calls, calls.jsonl has 17"},
      {"a PNG name in version 2", [&] { edit("calls.jsonl", "img-000010.gray", "img-000010.png"); },
       "is not \"img-000010.gray\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fresh("seed-valid-v2");
    c.spoil();
    const ktcap::Status refused = ktrec::readRecordingFolder(dir, &recording);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find(c.says), std::string::npos) << refused.message();
  }
}

// A recording whose writes stopped (a host killed, a full disk) is read as
// far as its whole lines go, and says where it ends.
TEST_F(ReaderTest, ARecordingCutShortIsReadUpToItsLastWholeLine) {
  for (const char* seed : {"seed-valid", "seed-valid-v2"}) {
    SCOPED_TRACE(seed);
    fresh(seed);
    const std::string calls = readFile(dir + "/calls.jsonl");
    const std::size_t line12 = calls.find("{\"seq\":12");
    ASSERT_NE(line12, std::string::npos);
    ASSERT_TRUE(writeFile(dir + "/calls.jsonl", calls.substr(0, line12 + 20)));
    unlink((dir + "/end.json").c_str());
    ktrec::Recording recording;
    const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
    const std::string& problem = readStatus.message();
    ASSERT_TRUE(readStatus.ok()) << problem;
    EXPECT_EQ(recording.calls.size(), 11u);
    EXPECT_EQ(recording.images.size(), 1u);
    EXPECT_EQ(recording.incomplete,
              "calls.jsonl ends in the middle of line 12 (the recording was cut short); the 11 "
              "whole calls before it are read");
  }
  fresh("seed-valid-v2");
  unlink((dir + "/end.json").c_str());
  ktrec::Recording recording;
  const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
  EXPECT_EQ(recording.calls.size(), 17u);
  EXPECT_NE(recording.incomplete.find("no end.json (the recording did not end cleanly"),
            std::string::npos)
      << recording.incomplete;
}

// Scanner IDs are raw bytes: every byte value but NUL comes back as it was,
// 0xC0 and above included (two-byte UTF-8 forms with the lead byte 0xC3).
TEST_F(ReaderTest, ScannerIdBytesComeBackByteForByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string ids;
  for (std::size_t at = 0; at < all.size(); at += 40) ids += all.substr(at, 40) + '\n';
  std::string calls;
  int seq = 0;
  for (std::size_t at = 0; at < all.size(); at += 40) {
    const std::string id = all.substr(at, 40);
    calls += "{\"seq\":" + std::to_string(++seq) +
             ",\"t\":0,\"d\":0,\"thread\":1,\"call\":\"UFS_GetScannerID\",\"handle\":1,\"ret\":0,"
             "\"id\":" +
             nlohmann::json(ktrec::bytesToJsonText(id)).dump() +
             (id.size() == 40 ? ",\"idTerminated\":false" : "") + "}\n";
  }
  ASSERT_TRUE(writeFile(dir + "/calls.jsonl", calls));
  ktrec::Recording recording;
  const ktcap::Status readStatus = ktrec::readRecordingFolder(dir, &recording);
  const std::string& problem = readStatus.message();
  ASSERT_TRUE(readStatus.ok()) << problem;
  std::string back;
  for (const ktrec::Call& call : recording.calls) back += call.id + '\n';
  EXPECT_EQ(back, ids);
  // The written form of 0xC0 and 0xFF, as any JSON writer would give them.
  std::string bytes;
  ASSERT_TRUE(ktrec::jsonTextToBytes("\xC3\x80\xC3\xBF", &bytes));
  EXPECT_EQ(bytes, "\xC0\xFF");
}

}  // namespace
}  // namespace test
}  // namespace kt
