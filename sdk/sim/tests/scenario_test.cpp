// Scenario strings, the scenario read at load, and the partial variant.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "scanner/VendorEntryPoints.h"
#include "sim_test_util.h"

namespace ktsim_test {
namespace {

using ScenarioTest = SimTest;

std::string IdOf(void* handle) {
  char id[41] = {};
  if (UFS_GetScannerID(handle, id) != 0) return "<error>";
  return id;
}

std::vector<std::string> ReportedIds() {
  std::vector<std::string> ids;
  int count = 0;
  UFS_GetScannerNumber(&count);
  for (int i = 0; i < count; ++i) {
    void* h = nullptr;
    UFS_GetScannerHandle(i, &h);
    ids.push_back(IdOf(h));
  }
  return ids;
}

void ExpectGeometry(int width, int height, int resolution) {
  int count = 0;
  UFS_GetScannerNumber(&count);
  for (int i = 0; i < count; ++i) {
    void* h = nullptr;
    UFS_GetScannerHandle(i, &h);
    int w = 0, hh = 0, res = 0;
    EXPECT_EQ(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(hh, height);
    EXPECT_EQ(res, resolution);
  }
}

TEST_F(ScenarioTest, ScenarioSetsUpScannersAndModes) {
  ASSERT_EQ(ktsim_load_scenario(" scanners=3; ids=SIM-A-000001, SIM-B-000002 ;size=200x250;"
                                "dpi=1000;auto=off;fingeron_delay_us=0;"),
            0);
  const auto ids = ReportedIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "SIM-A-000001");
  EXPECT_EQ(ids[1], "SIM-B-000002");
  EXPECT_EQ(ids[2], "KTSIM-000003");
  ExpectGeometry(200, 250, 1000);

  // Manual mode: a capture waits for a finger.
  void* h = nullptr;
  ASSERT_EQ(UFS_GetScannerHandle(2, &h), 0);
  auto capture = startCapture(h);
  ASSERT_TRUE(waitForWaitingCaptures(1));
  ktsim_set_finger(h, 1);
  ASSERT_TRUE(capture->done(kDeadline));
  EXPECT_EQ(capture->get(), 0);
}

TEST_F(ScenarioTest, CountFollowsIdsAndDefaultIdsStayDistinct) {
  struct Case {
    const char* scenario;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"", {"KTSIM-000001", "KTSIM-000002"}},
      {"ids=X1,,X3", {"X1", "KTSIM-000001", "X3"}},
      // A default must not end like a given ID: sensor IDs use the last six.
      {"scanners=3;ids=,SIM-000001", {"KTSIM-000002", "SIM-000001", "KTSIM-000003"}},
      {"scanners=0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ASSERT_EQ(ktsim_load_scenario(c.scenario), 0);
    EXPECT_EQ(ReportedIds(), c.ids);
  }

  ASSERT_EQ(ktsim_load_scenario("scanners=127"), 0);
  std::set<std::string> tails;
  for (const std::string& id : ReportedIds()) {
    ASSERT_GE(id.size(), 6u);
    tails.insert(id.substr(id.size() - 6));
  }
  EXPECT_EQ(tails.size(), 127u);
}

TEST_F(ScenarioTest, CheckingAScenarioAppliesNothing) {
  EXPECT_EQ(ktsim_check_scenario("scanners=3;auto=off", nullptr, 0), 0);
  EXPECT_EQ(ktsim_scanner_count(), 0);
  char small[6] = "xxxxx";
  EXPECT_EQ(ktsim_check_scenario("colour=blue", small, sizeof small), -1);
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);  // cut, still terminated
  char none[8] = "";
  EXPECT_EQ(ktsim_check_scenario(nullptr, none, sizeof none), -1);
  EXPECT_EQ(ktsim_scanner_count(), 0);
}

TEST_F(ScenarioTest, MalformedScenarioWarnsOnceAndAppliesDefaults) {
  struct Case {
    const char* scenario;
    const char* named;  // the message must name this
  };
  const std::vector<Case> cases = {
      {"scanners=abc", "scanners"},
      {"scanners=128", "scanners"},
      {"colour=blue", "colour"},
      {"scanners", "scanners"},
      {"size=300", "size"},
      {"size=0x400", "size"},
      {"dpi=-5", "dpi"},
      {"scanners=2;size=8192x8192", "pixels in all"},
      {"auto=500", "auto"},
      {"auto=1/x", "auto"},
      {"fingeron_delay_us=1e3", "fingeron_delay_us"},
      {"capture_wait_delay_us=10000001", "capture_wait_delay_us"},
      {"scanners=1;ids=A,B", "ids"},
      {"dpi=500;dpi=600", "dpi"},
      {"replay=", "replay"},
      {"replay_speed=10", "replay_speed"},
      {"replay=/r;replay_speed=0", "replay_speed"},
      {"replay=/r;replay_speed=1001", "replay_speed"},
      {"replay=/r;scanners=1", "scanners"},
      {"replay=/r;auto=10/10", "auto"},
      {"prints=wet", "prints"},
      {"prints=good/", "prints"},
      {"scanners=1;prints=good,faint", "prints"},
      {"replay=/r;prints=faint", "prints"},
      {"ids=A\nB;bad\nkey=1", "bad?key"},  // control characters cannot split the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ktsim_reset();
    // Checking finds the same problem, silently.
    char reason[256] = "";
    {
      StderrCapture quiet;
      EXPECT_EQ(ktsim_check_scenario(c.scenario, reason, sizeof reason), -1);
      EXPECT_EQ(quiet.finish(), "");
    }
    EXPECT_NE(std::string(reason).find(c.named), std::string::npos) << reason;
    StderrCapture err;
    EXPECT_EQ(ktsim_load_scenario(c.scenario), -1);
    const std::string text = err.finish();
    EXPECT_EQ(text.rfind("ktsim: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(ReportedIds(), (std::vector<std::string>{"KTSIM-000001", "KTSIM-000002"}));
    ExpectGeometry(300, 400, 500);
  }

  // The defaults run in automatic mode: a capture gets its finger by itself.
  void* h = nullptr;
  ASSERT_EQ(UFS_GetScannerHandle(0, &h), 0);
  auto capture = startCapture(h);
  ASSERT_TRUE(capture->done(kDeadline));
  EXPECT_EQ(capture->get(), 0);
}

TEST_F(ScenarioTest, NullScenarioOnlyResets) {
  ktsim_attach("KTSIM-000009", 64, 80, 500);
  StderrCapture err;
  EXPECT_EQ(ktsim_load_scenario(nullptr), 0);
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(ktsim_scanner_count(), 0);
}

// The scenario's prints: per scanner in the order of the IDs, or one list
// for all, each list taken in turn by the scanner's placements.
TEST_F(ScenarioTest, PrintsGoInTurnPerScanner) {
  ASSERT_EQ(ktsim_load_scenario("ids=A-000001,B-000002;size=64x80;auto=off;"
                                "fingeron_delay_us=0;prints=blank/good,good"),
            0);
  auto blank = [](const std::vector<unsigned char>& pixels) {
    return !pixels.empty() &&
           std::all_of(pixels.begin(), pixels.end(), [](unsigned char v) { return v >= 250; });
  };
  EXPECT_TRUE(blank(kt::test::captureWithFinger("A-000001")));
  EXPECT_FALSE(blank(kt::test::captureWithFinger("A-000001")));
  EXPECT_TRUE(blank(kt::test::captureWithFinger("A-000001")));
  EXPECT_FALSE(blank(kt::test::captureWithFinger("B-000002")));
  EXPECT_FALSE(blank(kt::test::captureWithFinger("B-000002")));
  ASSERT_EQ(ktsim_load_scenario("ids=A-000001,B-000002;size=64x80;auto=off;prints=blank"), 0);
  EXPECT_TRUE(blank(kt::test::captureWithFinger("A-000001")));
  EXPECT_TRUE(blank(kt::test::captureWithFinger("B-000002")));
}

// A second copy of the simulator, the partial variant, loaded by path: it
// reads KTSIM_SCENARIO when it is loaded, lacks two entry points, and keeps
// its own state apart from the copy these tests link.
TEST_F(ScenarioTest, PartialVariantReadsTheScenarioAtLoad) {
  struct Case {
    const char* environment;
    int scanners;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"scanners=3;auto=0/0;fingeron_delay_us=0", 3, false},
      {"scanners=3;oops", 2, true},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    setenv("KTSIM_SCENARIO", c.environment, 1);
    StderrCapture err;
    void* lib = dlopen(KTSIM_PARTIAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const std::string text = err.finish();
    unsetenv("KTSIM_SCENARIO");
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(text.rfind("ktsim: ", 0) == 0, c.warns) << text;

    for (const char* name : kt::kVendorEntryNames) {
      const std::string n = name;
      const bool left = n == "UFS_IsFingerOn" || n == "UFS_GetCaptureImageBufferInfo";
      EXPECT_EQ(dlsym(lib, name) == nullptr, left) << name;
    }
    auto count = reinterpret_cast<int (*)(void)>(dlsym(lib, "ktsim_scanner_count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), c.scanners);
    EXPECT_EQ(ktsim_scanner_count(), 0) << "the linked copy is untouched";
    EXPECT_EQ(dlclose(lib), 0);
  }
}

}  // namespace
}  // namespace ktsim_test
