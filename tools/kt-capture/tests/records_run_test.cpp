// kt-capture's records end to end: every format and compression written and
// read back by --verify, retakes of each poor print of the simulator with
// the flag that says why, and --verify's fault lines and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/records/record_check.h"
#include "tool_run.h"

namespace {

using kttest::describe;
using kttest::Outcome;
using kttest::runTool;
using kttest::TempDir;
using kttest::ToolRun;

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

std::vector<std::string> linesWith(const std::string& text, const std::string& word) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(word) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

constexpr const char* kOneScanner =
    "scanners=1;ids=SIM-A-000001;size=300x400;dpi=500;auto=60/30;fingeron_delay_us=1000";

TEST(KtCaptureRecords, EveryFormatAndCompressionIsWrittenAndVerifies) {
  struct Case {
    const char* format;
    const char* compression;  // empty: the default
    const char* extension;
    const char* summary;  // a part of --verify's ok line
  };
  const Case cases[] = {
      {"iso2005", "", ".fir", "iso2005  300x400 at 500 ppi, j2k, quality"},
      {"iso2005", "none", ".fir", "iso2005  300x400 at 500 ppi, none"},
      {"iso2011", "png", ".fir", "iso2011  300x400 at 500 ppi, png, quality"},
      {"iso2011", "j2k", ".fir", "iso2011  300x400 at 500 ppi, j2k, quality"},
      {"ansi-nist", "j2k-lossless", ".an2", "ansi-nist  300x400 at 500 ppi, j2k-lossless, quality"},
      {"ansi-nist", "none", ".an2", "ansi-nist  300x400 at 500 ppi, none, quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.compression);
    TempDir work;
    ToolRun run;
    run.args = {"--format", c.format,     "--count",   "2",     "--finger",
                "7",        "--scenario", kOneScanner, "--out", work.path() + "/out"};
    if (*c.compression != '\0') run.args.insert(run.args.end(), {"--compression", c.compression});
    run.workDir = work.path();
    const Outcome outcome = runTool(run);
    ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
    const std::string first = work.path() + "/out/Supr000001-001" + c.extension;
    const std::string second = work.path() + "/out/Supr000001-002" + c.extension;
    EXPECT_EQ(linesWith(outcome.out, "] image ").size(), 2u) << outcome.out;
    EXPECT_NE(outcome.out.find("quality "), std::string::npos) << outcome.out;

    const std::vector<unsigned char> bytes = readBytes(first);
    const ktrec::RecordCheck check = ktrec::checkRecord(bytes.data(), bytes.size());
    EXPECT_EQ(check.format, c.format);
    EXPECT_TRUE(check.faults.empty()) << check.faults.front();

    ToolRun verify;
    verify.args = {"--verify", first, second};
    const Outcome verified = runTool(verify);
    EXPECT_EQ(verified.exitCode, 0) << describe(verified);
    EXPECT_EQ(linesWith(verified.out, c.summary).size(), 2u) << verified.out;
  }
}

TEST(KtCaptureRecords, EachPoorPrintIsRetakenWithItsFlag) {
  struct Case {
    const char* print;
    const char* flag;
  };
  const Case cases[] = {{"blank", "no-finger"},
                        {"faint", "faint"},
                        {"partial", "small-area"},
                        {"off-centre", "off-centre"},
                        {"smudged", "smudged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.print);
    TempDir work;
    ToolRun run;
    run.args = {"--count",       "1",
                "--min-quality", "50",
                "--out",         work.path() + "/out",
                "--scenario",    std::string(kOneScanner) + ";prints=" + c.print + "/good"};
    run.workDir = work.path();
    const Outcome outcome = runTool(run);
    ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
    const std::vector<std::string> retakes = linesWith(outcome.out, "] retake ");
    ASSERT_EQ(retakes.size(), 1u) << outcome.out;
    // Its flag among those it has (an off-centre print has less area too).
    const std::size_t flags = retakes[0].find("below 50: ");
    ASSERT_NE(flags, std::string::npos) << retakes[0];
    const std::string named = retakes[0].substr(flags + 10, retakes[0].find(" -- ") - flags - 10);
    EXPECT_NE(("," + named + ",").find(std::string(",") + c.flag + ","), std::string::npos)
        << retakes[0];
    EXPECT_NE(retakes[0].find("(retake 1 of 1)"), std::string::npos) << retakes[0];
    // The next placement, a good one, is the one written.
    const std::vector<std::string> images = linesWith(outcome.out, "] image ");
    ASSERT_EQ(images.size(), 1u) << outcome.out;
    EXPECT_EQ(images[0].find("("), std::string::npos)
        << "no flag on the print written: " << images[0];
  }
}

TEST(KtCaptureRecords, RetakesEndAndTheLastPlacementIsWrittenWithItsFlag) {
  TempDir work;
  ToolRun run;
  run.args = {"--count",       "1",
              "--min-quality", "50",
              "--retake",      "2",
              "--out",         work.path() + "/out",
              "--scenario",    std::string(kOneScanner) + ";prints=faint"};
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(linesWith(outcome.out, "] retake ").size(), 2u) << outcome.out;
  EXPECT_EQ(linesWith(outcome.out, "2 placements retaken for quality").size(), 1u) << outcome.out;
  const std::vector<std::string> images = linesWith(outcome.out, "] image ");
  ASSERT_EQ(images.size(), 1u) << outcome.out;
  EXPECT_NE(images[0].find("(faint)"), std::string::npos) << images[0];
}

TEST(KtCaptureRecords, VerifySaysEachFaultOnItsLineAndFails) {
  TempDir work;
  ToolRun run;
  run.args = {"--format", "iso2005",    "--compression", "none",  "--count",
              "1",        "--scenario", kOneScanner,     "--out", work.path()};
  ASSERT_EQ(runTool(run).exitCode, 0);
  const std::string good = work.path() + "/Supr000001-001.fir";
  std::vector<unsigned char> bytes = readBytes(good);
  bytes[19] = 9;    // scale units
  bytes[40] = 200;  // impression type
  const std::string bad = work.path() + "/bad.fir";
  std::ofstream(bad, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  ToolRun verify;
  // Files may come before --verify too.
  verify.args = {good, "--verify", bad, work.path() + "/missing.fir", work.path()};
  const Outcome outcome = runTool(verify);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(linesWith(outcome.out, "ok  " + good).size(), 1u) << outcome.out;
  const std::vector<std::string> faults = linesWith(outcome.out, bad + ": ");
  ASSERT_EQ(faults.size(), 2u) << outcome.out;
  EXPECT_NE(faults[0].find("offset 19: scale units is 9"), std::string::npos) << faults[0];
  EXPECT_NE(faults[1].find("offset 40: impression type 200"), std::string::npos) << faults[1];
  EXPECT_EQ(linesWith(outcome.out, "missing.fir: cannot read it").size(), 1u) << outcome.out;
  // Only a regular file is read: a folder (or a FIFO, which would block) is not.
  EXPECT_EQ(linesWith(outcome.out, work.path() + ": cannot read it: not a regular file").size(), 1u)
      << outcome.out;
}

}  // namespace
