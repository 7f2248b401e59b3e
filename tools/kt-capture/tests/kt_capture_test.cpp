// End-to-end tests of kt-capture: the tool runs as a child process against
// the simulated SDK, and its files are checked as a user would check them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tool_run.h"
#include "tool_test_util.h"

namespace {

using kttest::captureName;
using kttest::describe;
using kttest::EnvChanges;
using kttest::expectCapture;
using kttest::listDir;
using kttest::loaderFindsAnSdk;
using kttest::Outcome;
using kttest::PngFacts;
using kttest::readFile;
using kttest::readPng;
using kttest::runTool;
using kttest::TempDir;
using kttest::ToolRun;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string simDir() {
  const std::string file = KT_SIM_FILE;
  return file.substr(0, file.rfind('/'));
}

// ---------------------------------------------------------------------------
// Complete runs: every sensor gets its images.

struct CaptureCase {
  const char* name;
  std::vector<std::string> args;  // --out is added unless outDefault
  EnvChanges env;
  bool outDefault;  // run without --out: the images go to ./captures
  std::vector<std::string> sensors;
  int count;
  unsigned width;
  unsigned height;
  unsigned long pixelsPerMetre;
};

class KtCaptureRun : public testing::TestWithParam<CaptureCase> {};

TEST_P(KtCaptureRun, WritesEveryImageAndTheContactSheet) {
  const CaptureCase& c = GetParam();
  TempDir work;
  const std::string outDir = c.outDefault ? work.path() + "/captures" : work.path() + "/out";
  ToolRun run;
  run.args = c.args;
  if (!c.outDefault) run.args.insert(run.args.end(), {"--out", outDir});
  run.env = c.env;
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);

  std::vector<std::string> expected{"contact-sheet.png"};
  for (const std::string& sensor : c.sensors) {
    EXPECT_NE(outcome.out.find("plug     " + sensor), std::string::npos) << describe(outcome);
    for (int i = 1; i <= c.count; ++i) {
      expected.push_back(captureName(sensor, i));
      expectCapture(outDir + "/" + captureName(sensor, i), c.width, c.height, c.pixelsPerMetre);
    }
  }
  std::sort(expected.begin(), expected.end());
  // Exactly these files: no temporary file, no image past the count.
  EXPECT_EQ(listDir(outDir), expected);

  const PngFacts sheet = readPng(outDir + "/contact-sheet.png");
  ASSERT_TRUE(sheet.decoded) << sheet.problem;
  EXPECT_EQ(sheet.colorType, PNG_COLOR_TYPE_GRAY);
  // One row per sensor, one tile per image, at full size for these counts.
  EXPECT_GE(sheet.width, c.width * static_cast<unsigned>(c.count));
  EXPECT_GE(sheet.height, c.height * static_cast<unsigned>(c.sensors.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, KtCaptureRun,
    testing::Values(
        // What the README's first command does: no option, no scenario.
        CaptureCase{"Defaults", {}, {}, true, {"Supr000001", "Supr000002"}, 3, 300, 400, 19685},
        CaptureCase{
            "ScenarioOption",
            {"--scenario", "ids=LAB-7-123456;size=256x320;dpi=1000;auto=60/40", "--count", "2"},
            {},
            false,
            {"Supr123456"},
            2,
            256,
            320,
            39370},
        // 72 dpi is 2834.6 pixels per metre: rounded, not cut.
        CaptureCase{"ScenarioVariable",
                    {"--count", "1"},
                    {{"KTSIM_SCENARIO", "scanners=3;size=200x150;dpi=72;auto=60/40"}},
                    false,
                    {"Supr000001", "Supr000002", "Supr000003"},
                    1,
                    200,
                    150,
                    2835},
        // The plug-in finds the SDK by its bare name through LD_LIBRARY_PATH.
        CaptureCase{"VendorNone",
                    {"--vendor", "none", "--count", "2"},
                    {{"LD_LIBRARY_PATH", simDir()},
                     {"KTSIM_SCENARIO", "ids=REAL-LIKE-00ABCD;size=320x480;auto=60/40"}},
                    false,
                    {"Supr00ABCD"},
                    2,
                    320,
                    480,
                    19685}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// Fingerprints are private: a folder made for them is owner-only, and so is
// every file; a folder that exists is used as it is, with a warning when
// others can list it.
TEST(KtCaptureRun, KeepsTheFingerprintsPrivate) {
  const struct {
    const char* name;
    int existingMode;  // -1: the tool makes the folder
    const char* warning;
  } cases[] = {
      {"made by the tool", -1, nullptr},
      {"owner-only", 0700, nullptr},
      {"group can list", 0750, "(mode 0750) can be listed by its group"},
      {"everyone can list", 0755, "(mode 0755) can be listed by every user"},
      {"everyone can write in it", 0733, "(mode 0733) can be written in by every user"},
      {"group can list and write", 0770, "(mode 0770) can be listed and written in by its group"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string outDir = work.path() + "/captures";
    if (c.existingMode >= 0) {
      ASSERT_EQ(mkdir(outDir.c_str(), 0700), 0);
      ASSERT_EQ(chmod(outDir.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    ToolRun run;
    run.args = {"--scenario", "scanners=1;auto=20/20", "--count", "2"};
    run.workDir = work.path();
    const Outcome outcome = runTool(run);
    ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
    const mode_t folderMode = c.existingMode >= 0 ? static_cast<mode_t>(c.existingMode) : 0700;
    EXPECT_EQ(modeOf(outDir), folderMode);
    for (const std::string& name : listDir(outDir)) EXPECT_EQ(modeOf(outDir + "/" + name), 0600u);
    EXPECT_EQ(listDir(outDir).size(), 3u);
    if (c.warning == nullptr) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_NE(outcome.err.find("kt-capture: warning: 'captures' " + std::string(c.warning) +
                                 "; its images are owner-only (0600)"),
                std::string::npos)
          << describe(outcome);
    }
  }
}

// A captures folder of another user's (as one made first in /tmp would be),
// or a link of theirs where it should be, is refused before anything is
// written: that user could read, replace or plant its files. Root is
// another user too. Needs root, to be two users.
TEST(KtCaptureRun, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "it makes a folder of another user's (nobody), which needs root";
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* name;
    mode_t mode;
    bool link;  // captures is nobody's link to a folder of nobody's
    const char* message;
  } cases[] = {
      {"open to all", 0777, false, "'captures' belongs to another user (uid 65534)"},
      {"others may write", 0733, false, "'captures' belongs to another user (uid 65534)"},
      {"a link of theirs", 0700, true, "'captures' is a link of another user's (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string outDir = work.path() + "/captures";
    const std::string folder = c.link ? work.path() + "/theirs" : outDir;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    if (c.link) {
      ASSERT_EQ(symlink("theirs", outDir.c_str()), 0);
      ASSERT_EQ(lchown(outDir.c_str(), kNobody, kNobody), 0);
    }
    ToolRun run;
    run.args = {"--scenario", "scanners=1;auto=20/20", "--count", "1"};
    run.workDir = work.path();
    const Outcome outcome = runTool(run);
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << describe(outcome);
    EXPECT_NE(outcome.err.find("choose a folder of your own with --out"), std::string::npos);
    EXPECT_EQ(listDir(folder), std::vector<std::string>{});
  }
}

// The simulator renders a large scanner's first image for seconds after
// the finger comes: the time limit still ends the run on time, without
// waiting for the render.
TEST(KtCaptureRun, TheTimeLimitHoldsWhileTheSimulatorRenders) {
  TempDir work;
  ToolRun run;
  run.args = {"--scenario", "scanners=2;size=8192x4096;auto=0/0", "--count", "1", "--time-limit",
              "1"};
  run.workDir = work.path();
  const auto begun = std::chrono::steady_clock::now();
  const Outcome outcome = runTool(run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // 1: no image within the second, as a loaded machine gives; 0 when both
  // renders were quicker than that.
  EXPECT_TRUE(outcome.exitCode == 1 || outcome.exitCode == 0) << describe(outcome);
  EXPECT_LT(seconds, 1 + 3.0) << describe(outcome);
}

// The live view's own line names the capture folder, which the user's
// command line (or a crafted folder name) may fill with escape codes: they
// reach the terminal escaped, as in every other line of the tool.
TEST(KtCaptureRun, TheLiveViewLinePrintsTheFolderEscaped) {
  TempDir work;
  ToolRun run;
  run.args = {"--serve",      "0", "--scenario", "scanners=1;auto=20/20", "--count", "1",
              "--time-limit", "1", "--out",      "cap\x1b]0;owned\x07"};
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_NE(outcome.out.find("(its token is in cap\\x1b]0;owned\\x07/live-view.url)"),
            std::string::npos)
      << describe(outcome);
  EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << describe(outcome);
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << describe(outcome);
}

// A full disk while images are written in parallel: one line that names
// the file and says why, status 1, and no temporary file left, also of the
// images written behind the one that failed. A file size limit makes every
// write past 61000 bytes fail as a full disk does (EFBIG for ENOSPC): about
// half of these prints are larger.
TEST(KtCaptureFailure, AFullDiskStopsTheRunWithOneLine) {
  TempDir work;
  const std::string outDir = work.path() + "/out";
  ToolRun run;
  run.args = {"--scenario", "scanners=8;auto=0/0", "--count", "30", "--out", outDir};
  run.workDir = work.path();
  run.ignoredSignals = {SIGXFSZ};
  run.inChild = [] {
    const rlimit limit{61000, 61000};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const Outcome outcome = runTool(run);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  const std::string start = "kt-capture: cannot write '" + outDir + "/.Supr00000";
  const std::size_t at = outcome.err.find(start);
  ASSERT_NE(at, std::string::npos) << describe(outcome);
  EXPECT_NE(outcome.err.find("': File too large\n", at), std::string::npos) << describe(outcome);
  EXPECT_EQ(outcome.err.find("cannot write", at + start.size()), std::string::npos)
      << describe(outcome);
  // Nothing else on stderr: no second line for the contact sheet either.
  EXPECT_EQ(outcome.err.find("kt-capture: "), at) << describe(outcome);
  EXPECT_EQ(outcome.err.find("kt-capture: ", at + 1), std::string::npos) << describe(outcome);
  for (const std::string& name : listDir(outDir)) {
    EXPECT_NE(name[0], '.') << name;
  }
}

TEST(KtCaptureList, PrintsEachSensorWithItsScannerIdAndWritesNothing) {
  TempDir work;
  ToolRun run;
  run.args = {"--list"};
  run.env = {{"KTSIM_SCENARIO", "ids=BENCH-X-000011,BENCH-Y-000022;auto=off"}};
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_NE(outcome.out.find("Supr000011  BENCH-X-000011\n"), std::string::npos)
      << describe(outcome);
  EXPECT_NE(outcome.out.find("Supr000022  BENCH-Y-000022\n"), std::string::npos)
      << describe(outcome);
  EXPECT_EQ(listDir(work.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Runs that fail: the exit status and the message that names the cause.

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  EnvChanges env;
  int exitCode;
  const char* message;  // expected in stderr
};

class KtCaptureFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(KtCaptureFailure, ExitsWithStatusAndMessage) {
  const FailureCase& c = GetParam();
  if (c.exitCode == 1 && c.args == std::vector<std::string>{"--vendor", "none"} &&
      loaderFindsAnSdk()) {
    GTEST_SKIP() << "a UFScannerC.dll is installed where the loader finds it";
  }
  TempDir work;
  ToolRun run;
  run.args = c.args;
  run.env = c.env;
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
  EXPECT_NE(outcome.err.find(c.message), std::string::npos) << describe(outcome);
  // Whatever failed, no temporary file is left behind.
  for (const std::string& name : listDir(work.path() + "/captures")) {
    EXPECT_NE(name[0], '.') << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KtCaptureFailure,
    testing::Values(
        // No UFScannerC.dll where the loader looks.
        FailureCase{"VendorNoneNotFound",
                    {"--vendor", "none"},
                    {{"LD_LIBRARY_PATH", std::nullopt}},
                    1,
                    "kt-capture: initialize failed: CAP_ERR_LOAD_LIBRARY (-1)\n"},
        FailureCase{"VendorPathMissing",
                    {"--vendor", "/nonexistent/UFScannerC.dll"},
                    {},
                    1,
                    "cannot load the vendor library: /nonexistent/UFScannerC.dll"},
        // Preloaded, but not what the plug-in's open by name finds.
        FailureCase{"VendorWithOtherSoname",
                    {"--vendor", KT_PLUGIN_FILE},
                    {{"LD_LIBRARY_PATH", std::nullopt}},
                    1,
                    "does not have the soname UFScannerC.dll"},
        // A library with the SDK's entry points and soname, and no scanner:
        // what --interactive refuses below is a working SDK.
        FailureCase{"StubSdkWithoutScanners",
                    {"--vendor", KT_STUB_SDK_FILE, "--time-limit", "0.5"},
                    {},
                    1,
                    "no sensor arrived within 0.5 s"},
        FailureCase{"PluginPathMissing",
                    {"--plugin", "/nonexistent/libKtCaptureSuprema.so"},
                    {},
                    1,
                    "cannot load the plug-in: /nonexistent/libKtCaptureSuprema.so"},
        FailureCase{"PluginWithoutEntryPoint",
                    {"--plugin", KT_SIM_FILE},
                    {},
                    1,
                    "is not a capture plug-in"},
        FailureCase{
            "OutUnderAFile", {"--out", "/dev/null/captures"}, {}, 1, "cannot create folder"},
        FailureCase{"NoSensor",
                    {"--scenario", "scanners=0", "--time-limit", "0.5"},
                    {},
                    1,
                    "no sensor arrived within 0.5 s"},
        FailureCase{"ListNoSensor",
                    {"--scenario", "scanners=0", "--list"},
                    {},
                    1,
                    "no sensor arrived within"},
        FailureCase{"NoFinger",
                    {"--scenario", "auto=off", "--time-limit", "0.5"},
                    {},
                    1,
                    "time limit (0.5 s) reached without an image"},
        // The first finger stays on for a minute: one image each, not three.
        FailureCase{"SomeImages",
                    {"--scenario", "auto=60000/1000", "--time-limit", "1"},
                    {},
                    3,
                    "time limit (1 s) reached before every sensor had 3 images"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Bad command lines, and --interactive with an SDK that is not the
// simulator: status 2, one line on stderr, nothing on stdout, no plug-in
// loaded and no folder made.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class KtCaptureUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(KtCaptureUsage, RejectsWithOneLine) {
  const UsageCase& c = GetParam();
  TempDir work;
  ToolRun run;
  run.args = c.args;
  run.workDir = work.path();
  const Outcome outcome = runTool(run);
  EXPECT_EQ(outcome.exitCode, 2) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  EXPECT_EQ(listDir(work.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BadOptions, KtCaptureUsage,
    testing::Values(UsageCase{"Unknown", {"--colour"}, "unknown option '--colour'"},
                    UsageCase{"Positional", {"captures"}, "unexpected argument 'captures'"},
                    // "--" ends the options: what follows is an argument, and
                    // kt-capture takes none.
                    UsageCase{"OptionAfterTheEnd",
                              {"--count", "1", "--", "--help"},
                              "unexpected argument '--help'"},
                    // The missing folder is said as such, not as a scenario the
                    // simulated SDK rejects.
                    UsageCase{"ReplayOfNoFolder",
                              {"--replay", "/nonexistent-recording"},
                              "--replay: no recording in '/nonexistent-recording': there is no "
                              "such folder"},
                    // Printed with its control characters escaped.
                    UsageCase{"ArgumentWithEscapes",
                              {"\x1b]0;owned\x07"},
                              "unexpected argument '\\x1b]0;owned\\x07'"},
                    UsageCase{"MissingValue", {"--count"}, "--count needs a value"},
                    UsageCase{"CountZero", {"--count", "0"}, "--count '0'"},
                    UsageCase{"CountTooLarge", {"--count=1000"}, "--count '1000'"},
                    UsageCase{"CountNotANumber", {"--count", "3x"}, "--count '3x'"},
                    UsageCase{"TimeLimitNegative", {"--time-limit", "-1"}, "--time-limit '-1'"},
                    UsageCase{"TimeLimitZero", {"--time-limit=0"}, "--time-limit '0'"},
                    UsageCase{"FlagWithValue", {"--list=yes"}, "--list takes no value"},
                    UsageCase{"EmptyOut", {"--out="}, "--out needs a non-empty value"},
                    UsageCase{"InteractiveWithList",
                              {"--interactive", "--list"},
                              "--interactive and --list do not go together"},
                    UsageCase{"InteractiveQuiet",
                              {"--quiet", "--interactive"},
                              "--interactive and --quiet do not go together"},
                    UsageCase{"InteractiveWithoutSdk",
                              {"--interactive", "--vendor", "none"},
                              "--interactive needs the simulated SDK"},
                    // Found out once the library is loaded: the keys need the
                    // simulator's control functions, which a real SDK lacks.
                    UsageCase{"InteractiveOnARealSdk",
                              {"--interactive", "--vendor", KT_STUB_SDK_FILE},
                              "is not the simulated SDK (it has no ktsim_find, ktsim_set_finger, "
                              "ktsim_set_auto)"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// A scenario the simulated SDK rejects is a bad command line, not a run on
// the simulator's defaults: nothing is captured.
INSTANTIATE_TEST_SUITE_P(
    BadScenarioAndCheck, KtCaptureUsage,
    testing::Values(
        UsageCase{"ScenarioTheSimulatorRejects",
                  {"--scenario", "bogus=3"},
                  "the simulated SDK rejects the scenario \"bogus=3\": unknown key"},
        UsageCase{"CheckWithList", {"--check", "--list"}, "--check and --list do not go together"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The records' options, and --verify.
INSTANTIATE_TEST_SUITE_P(
    Records, KtCaptureUsage,
    testing::Values(
        UsageCase{"UnknownFormat", {"--format", "wsq"}, "--format 'wsq' is none of png, iso2005"},
        UsageCase{"UnknownCompression",
                  {"--format", "iso2011", "--compression", "wsq"},
                  "--compression 'wsq' is none of none, png, j2k-lossless, j2k"},
        UsageCase{"JpegInAPng", {"--compression", "j2k"}, "--compression j2k needs a record"},
        UsageCase{"RatioWithoutLossy",
                  {"--format", "iso2005", "--ratio", "20"},
                  "--ratio is the rate of --compression j2k"},
        UsageCase{"RatioOutOfRange",
                  {"--format", "iso2005", "--compression", "j2k", "--ratio=1"},
                  "--ratio '1'"},
        UsageCase{"FingerOutOfRange", {"--finger", "11"}, "--finger '11' is not a finger position"},
        UsageCase{"UnknownImpression", {"--impression", "latent"}, "--impression 'latent'"},
        UsageCase{"QualityOutOfRange", {"--min-quality", "101"}, "--min-quality '101'"},
        UsageCase{"RetakeWithoutQuality", {"--retake", "2"}, "--retake needs --min-quality"},
        UsageCase{"VerifyNothing", {"--verify"}, "--verify needs at least one FILE"},
        UsageCase{"VerifyWhileCapturing",
                  {"--verify", "a.fir", "--list"},
                  "--verify checks files and goes with no capture option"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// --serve's address: one the Host check can name, and no live view beside --list.
INSTANTIATE_TEST_SUITE_P(
    Serve, KtCaptureUsage,
    testing::Values(
        UsageCase{"ServeEveryAddress", {"--serve", "0.0.0.0:8080"}, "0.0.0.0 is every address"},
        UsageCase{"ServeAName", {"--serve=example.com:80"}, "is not an IPv4 address"},
        UsageCase{"ServePortTooLarge", {"--serve", "70000"}, "the port must be a number"},
        UsageCase{
            "ServeWithList", {"--serve", "0", "--list"}, "--serve and --list do not go together"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(KtCaptureHelp, PrintsUsageAndExitsZero) {
  ToolRun run;
  run.args = {"--help"};
  const Outcome outcome = runTool(run);
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out.rfind("Usage: kt-capture", 0), 0u) << outcome.out;
  // Its exit statuses include the one for a scenario the simulator rejects.
  EXPECT_NE(outcome.out.find("a scenario the\n       simulated SDK rejects"), std::string::npos)
      << outcome.out;
}

TEST(KtCaptureVersion, PrintsOneLineAndExitsZero) {
  ToolRun run;
  run.args = {"--version"};
  const Outcome outcome = runTool(run);
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out, "kt-capture " KT_PROJECT_VERSION "\n");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
