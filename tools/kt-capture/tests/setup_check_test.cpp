// kt-capture --check end to end, under umockdev: umockdev-run gives the tool
// a made-up sysfs and /dev with a Suprema scanner (16d1:0400) whose node
// this user can open, one it cannot, or none, so that libudev's enumeration
// and the open of the node are the real calls on known devices.
//
// The node is a plain file in umockdev's folder, and root opens any file:
// run as root, the check runs as user 65534 (setpriv) on a copy of the tool
// and its libraries that this user can read, so a node mode of 0444 really
// refuses a read-write open. (The temporary folder's parent, $TMPDIR or
// /tmp, must let that user through.)
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "tool_test_util.h"

namespace {

using kttest::describe;
using kttest::Outcome;
using kttest::TempDir;

constexpr uid_t kOtherUser = 65534;

// A scanner of the kind the plug-in serves, at bus 1, device 4.
constexpr const char* kScanner =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
    "N: bus/usb/001/004\n"
    "E: DEVNAME=/dev/bus/usb/001/004\n"
    "E: DEVTYPE=usb_device\n"
    "E: DRIVER=usb\n"
    "E: SUBSYSTEM=usb\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=004\n"
    "E: MAJOR=189\n"
    "E: MINOR=3\n"
    "A: idVendor=16d1\n"
    "A: idProduct=0400\n"
    "A: busnum=1\n"
    "A: devnum=4\n"
    "A: product=BioMini Slim\n"
    "A: dev=189:3\n";

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(in.good() && out.good()) << from << " -> " << to;
  }
  ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

// An offset halfway into the file's last loadable segment: a copy cut there
// still has its headers, but not all of what the loader maps.
off_t middleOfLastSegment(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  ElfW(Ehdr) header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  in.read(reinterpret_cast<char*>(segments.data()),
          static_cast<std::streamsize>(segments.size() * sizeof(ElfW(Phdr))));
  off_t middle = 0;
  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    const off_t at = static_cast<off_t>(segment.p_offset + segment.p_filesz / 2);
    if (at > middle) middle = at;
  }
  EXPECT_GT(middle, 0) << file;
  return middle;
}

void makeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// The tool in the build tree's layout (bin/, lib/, sim/), the stand-in
// SDKs each in a folder of its own, and the device description; all of it
// readable by everyone.
class ToolTree {
 public:
  ToolTree() {
    EXPECT_EQ(chmod(root.path().c_str(), 0755), 0);
    for (const char* folder :
         {"bin", "lib", "sim", "stub", "partial", "libpath", "empty", "fifo", "cut"}) {
      makeFolder(path(folder));
    }
    copyFile(KT_CAPTURE_EXE, path("bin/kt-capture"), 0755);
    copyFile(KT_PLUGIN_FILE, path("lib/libKtCaptureSuprema.so"), 0644);
    copyFile(KT_SIM_FILE, path("sim/UFScannerC.dll"), 0644);
    copyFile(KT_SIM_FILE, path("libpath/UFScannerC.dll"), 0644);
    copyFile(KT_STUB_SDK_FILE, path("stub/UFScannerC.dll"), 0644);
    copyFile(KT_PARTIAL_SIM_FILE, path("partial/UFScannerC.dll"), 0644);
    // A FIFO, on which the loader's open would wait for a writer, and the
    // simulator cut in half, whose segments the loader would map past the
    // end of the file.
    EXPECT_EQ(mkfifo(path("fifo/UFScannerC.dll").c_str(), 0644), 0);
    copyFile(KT_SIM_FILE, path("cut/UFScannerC.dll"), 0644);
    EXPECT_EQ(truncate(path("cut/UFScannerC.dll").c_str(), middleOfLastSegment(KT_SIM_FILE)), 0);
    std::ofstream(path("scanner.umockdev")) << kScanner;
    EXPECT_EQ(chmod(path("scanner.umockdev").c_str(), 0644), 0);
    // A scanner whose product string holds a title change, a screen clear
    // and a bell.
    std::string hostile = kScanner;
    const std::string product = "product=BioMini Slim";
    hostile.replace(hostile.find(product), product.size(),
                    "product=Bio\x1b]0;owned\x07Mini\x1b[2J");
    std::ofstream(path("hostile.umockdev")) << hostile;
    EXPECT_EQ(chmod(path("hostile.umockdev").c_str(), 0644), 0);
  }
  std::string path(const std::string& name) const { return root.path() + "/" + name; }

 private:
  TempDir root;
};

enum class Device { None, Openable, NotOpenable, HostileProductName };
enum class Sdk {
  Simulator,
  SimulatorOnLibraryPath,
  NoneFindable,
  Partial,
  Stub,
  FifoOnLibraryPath,
  TruncatedOnLibraryPath,
  FifoByVendor,
};

struct CheckCase {
  const char* name;
  Device device;
  Sdk sdk;
  int exitCode;
  std::vector<std::string> lines;  // each matches a whole line of the report ("{tree}": its path)
};

std::string withTree(std::string pattern, const ToolTree& tree) {
  const std::string mark = "{tree}";
  for (std::size_t at; (at = pattern.find(mark)) != std::string::npos;) {
    pattern.replace(at, mark.size(), tree.path(""));
  }
  return pattern;
}

bool hasLine(const std::string& text, const std::regex& line) {
  std::istringstream lines(text);
  std::string each;
  while (std::getline(lines, each)) {
    if (std::regex_match(each, line)) return true;
  }
  return false;
}

class SetupCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(SetupCheck, ReportsEachItemAndExitsByWhatFailed) {
  const CheckCase& c = GetParam();
  if (c.sdk == Sdk::NoneFindable && kttest::loaderFindsAnSdk()) {
    GTEST_SKIP() << "a UFScannerC.dll is installed where the loader finds it";
  }
  ToolTree tree;
  // [setpriv ... --] umockdev-run [-d FILE] -- [sh -c CHMOD] kt-capture --check ...
  std::vector<std::string> words;
  if (geteuid() == 0) {
    words = {KT_SETPRIV, "--reuid=" + std::to_string(kOtherUser),
             "--regid=" + std::to_string(kOtherUser), "--clear-groups", "--"};
  }
  words.push_back(KT_UMOCKDEV_RUN);
  if (c.device == Device::HostileProductName) {
    words.insert(words.end(), {"-d", tree.path("hostile.umockdev")});
  } else if (c.device != Device::None) {
    words.insert(words.end(), {"-d", tree.path("scanner.umockdev")});
  }
  words.push_back("--");
  if (c.device == Device::NotOpenable) {
    // Inside the test bed, before the tool: the node readable, not writable.
    words.insert(
        words.end(),
        {"/bin/sh", "-c", "chmod 0444 \"$UMOCKDEV_DIR/dev/$0\" && exec \"$@\"", "bus/usb/001/004"});
  }
  words.insert(words.end(), {tree.path("bin/kt-capture"), "--check"});
  kt::test::ChildOptions child;
  child.env = kttest::toolEnvironment({});
#if defined(__SANITIZE_ADDRESS__)
  // umockdev-run preloads its library before the ASan runtime that
  // kt-capture was built with; ASan refuses that order unless told.
  const char* asan = std::getenv("ASAN_OPTIONS");
  child.env["ASAN_OPTIONS"] = std::string(asan != nullptr && *asan != '\0' ? asan : "") +
                              (asan != nullptr && *asan != '\0' ? ":" : "") +
                              "verify_asan_link_order=0";
#endif
  switch (c.sdk) {
    case Sdk::Simulator:
      break;
    case Sdk::SimulatorOnLibraryPath:
      words.insert(words.end(), {"--vendor", "none"});
      child.env["LD_LIBRARY_PATH"] = tree.path("empty") + ":" + tree.path("libpath");
      child.env["KTSIM_SCENARIO"] = "scanners=1;ids=SIM-L-000007";
      break;
    case Sdk::NoneFindable:
      words.insert(words.end(), {"--vendor", "none"});
      child.env["LD_LIBRARY_PATH"] = tree.path("empty");
      break;
    case Sdk::Partial:
      words.insert(words.end(), {"--vendor", tree.path("partial/UFScannerC.dll")});
      break;
    case Sdk::Stub:
      words.insert(words.end(), {"--vendor", tree.path("stub/UFScannerC.dll")});
      break;
    case Sdk::FifoOnLibraryPath:
      words.insert(words.end(), {"--vendor", "none"});
      child.env["LD_LIBRARY_PATH"] = tree.path("fifo");
      break;
    case Sdk::TruncatedOnLibraryPath:
      words.insert(words.end(), {"--vendor", "none"});
      child.env["LD_LIBRARY_PATH"] = tree.path("cut");
      break;
    case Sdk::FifoByVendor:
      words.insert(words.end(), {"--vendor", tree.path("fifo/UFScannerC.dll")});
      break;
  }
  child.program = words.front();
  child.args.assign(words.begin() + 1, words.end());
  child.workDir = tree.path("");
  const Outcome outcome = kt::test::runChild(child, std::chrono::seconds(30));
  ASSERT_FALSE(outcome.timedOut) << describe(outcome);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << describe(outcome);
  for (const std::string& line : c.lines) {
    EXPECT_TRUE(hasLine(outcome.out, std::regex(withTree(line, tree))))
        << "no line matches: " << withTree(line, tree) << "\n"
        << describe(outcome);
  }
  EXPECT_EQ(outcome.out.find('\033'), std::string::npos) << "escape codes off a terminal";
  // A failed initialize is told once, in its report line, not on stderr too.
  EXPECT_EQ(outcome.err.find("initialize failed"), std::string::npos) << describe(outcome);
}

// What every run through the simulator shows after the USB lines.
const char* const kPluginOk =
    "ok   plug-in    .*/lib/libKtCaptureSuprema.so loads; getCapPlugins "
    "and getCapPluginsEx\\(0x16d1, 0x0400\\) give its interface, prefix "
    "Supr";
const char* const kDefaultSensors[] = {
    "ok   initialize CAP_OK \\(0\\)",
    "ok   monitor    first pass: 2 sensors within 1 s",
    "ok   sensor     Supr000001: scanner ID SIM-A-000001",
    "ok   sensor     Supr000002: scanner ID SIM-B-000002",
    "ok   finalize   CAP_OK \\(0\\)",
};

std::vector<std::string> simulatorRun(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kPluginOk);
  lines.insert(lines.begin() + 1,
               "ok   vendor SDK {tree}sim/UFScannerC.dll \\(soname UFScannerC.dll\\): already "
               "loaded in this process \\(kt-capture loaded it.*\\); the simulated SDK; has all "
               "twelve entry points");
  lines.insert(lines.end(), std::begin(kDefaultSensors), std::end(kDefaultSensors));
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCheck,
    testing::Values(
        CheckCase{"SimulatorAndNoDevice", Device::None, Sdk::Simulator, 0,
                  simulatorRun({"warn usb        no USB device of vendor 16d1 plugged in \\(the "
                                "simulated SDK needs none\\) -- fix: .*",
                                "(ok   hot-plug   device events heard .*at once|warn hot-plug   "
                                "device events not heard: .*; a scanner plugged in or pulled out "
                                "reaches the host at the plug-in's next 5 s poll -- fix: .*)",
                                "a capture can start: 0 failed, [1-3] warnings?"})},
        CheckCase{"ScannerTheUserCanOpen", Device::Openable, Sdk::Simulator, 0,
                  simulatorRun({"ok   usb        001/004 16d1:0400 \"BioMini Slim\" "
                                "/dev/bus/usb/001/004 \\(.* 0[0-7]+\\): user .* can open it "
                                "read-write",
                                "warn udev rule  70-ktcapture-suprema.rules is in none of .*|ok  "
                                " udev rule  .*70-ktcapture-suprema.rules is installed|warn udev "
                                "rule  .*70-ktcapture-suprema.rules is installed, but udev does "
                                "not run here \\(no /run/udev/control\\): no rule is applied .*",
                                "a capture can start: 0 failed, [0-2] warnings?"})},
        CheckCase{"ScannerTheUserCannotOpen", Device::NotOpenable, Sdk::Simulator, 1,
                  simulatorRun({"fail usb        001/004 16d1:0400 \"BioMini Slim\" "
                                "/dev/bus/usb/001/004 \\(.* 0444\\): user .* cannot open it "
                                "read-write: Permission denied -- fix: (install "
                                "packaging/udev/70-ktcapture-suprema.rules|the rule is "
                                "installed: replug).*GROUP and MODE.*",
                                "a capture cannot start: 1 failed, .*"})},
        CheckCase{"SimulatorFoundOnTheLibraryPath",
                  Device::None,
                  Sdk::SimulatorOnLibraryPath,
                  0,
                  {kPluginOk,
                   "ok   vendor SDK {tree}libpath/UFScannerC.dll \\(soname UFScannerC.dll\\): "
                   "first in an LD_LIBRARY_PATH folder; the simulated SDK; has all twelve entry "
                   "points",
                   "ok   monitor    first pass: 1 sensor within 1 s",
                   "ok   sensor     Supr000007: scanner ID SIM-L-000007",
                   "a capture can start: 0 failed, .*"}},
        CheckCase{"NoSdkFindable",
                  Device::Openable,
                  Sdk::NoneFindable,
                  1,
                  {kPluginOk,
                   "fail vendor SDK no UFScannerC.dll for the plug-in's open by name: not loaded "
                   "in this process; LD_LIBRARY_PATH: {tree}empty; loader cache: no entry; "
                   "default folders: /.*lib.* -- fix: put the SDK's folder on LD_LIBRARY_PATH "
                   "or register it with ldconfig.*",
                   "ok   usb        001/004 16d1:0400 .*can open it read-write",
                   "fail initialize CAP_ERR_LOAD_LIBRARY \\(-1\\) -- fix: make UFScannerC.dll "
                   "findable: .*",
                   "a capture cannot start: 2 failed, .*"}},
        CheckCase{"SdkLackingEntryPoints",
                  Device::None,
                  Sdk::Partial,
                  1,
                  {"fail vendor SDK {tree}partial/UFScannerC.dll \\(soname UFScannerC.dll\\): "
                   "already loaded .*; the simulated SDK; lacks 2 of the 12 entry points: "
                   "UFS_IsFingerOn and UFS_GetCaptureImageBufferInfo -- fix: .*"}},
        CheckCase{"SdkThatSeesNoScanner",
                  Device::Openable,
                  Sdk::Stub,
                  1,
                  {"ok   vendor SDK {tree}stub/UFScannerC.dll \\(soname UFScannerC.dll\\): "
                   "already loaded .*; has all twelve entry points",
                   "ok   usb        001/004 16d1:0400 .*can open it read-write",
                   "ok   initialize CAP_OK \\(0\\)",
                   "fail monitor    first pass: no sensor within 1 s -- fix: the SDK sees none of "
                   "the USB devices above: check their lines",
                   "ok   finalize   CAP_OK \\(0\\)"}},
        // Files the loader would hang on or die of are looked at, never
        // loaded; the check ends, and initialize is not tried.
        CheckCase{"FifoWhereTheLoaderLooks",
                  Device::None,
                  Sdk::FifoOnLibraryPath,
                  1,
                  {kPluginOk,
                   "fail vendor SDK {tree}fifo/UFScannerC.dll \\(a FIFO, on which the loader "
                   "would wait for ever\\): first in an LD_LIBRARY_PATH folder; the loader stops "
                   "there and does not come back -- fix: remove or replace that file.*",
                   "fail initialize not tried: the plug-in's open by name would not come back "
                   "from {tree}fifo/UFScannerC.dll -- fix: see the vendor SDK line above"}},
        CheckCase{"TruncatedSdkWhereTheLoaderLooks",
                  Device::None,
                  Sdk::TruncatedOnLibraryPath,
                  1,
                  {"fail vendor SDK {tree}cut/UFScannerC.dll \\(a truncated ELF file \\(a "
                   "segment ends past the end of the file\\)\\): first in an LD_LIBRARY_PATH "
                   "folder; the loader stops there and does not come back -- fix: .*",
                   "fail initialize not tried: the plug-in's open by name would not come back "
                   "from {tree}cut/UFScannerC.dll -- fix: see the vendor SDK line above"}},
        CheckCase{"FifoNamedByVendor",
                  Device::None,
                  Sdk::FifoByVendor,
                  1,
                  {"fail vendor SDK {tree}fifo/UFScannerC.dll \\(--vendor\\) is a FIFO, on which "
                   "the loader would wait for ever; not loaded -- fix: .*",
                   kPluginOk,
                   "fail initialize not tried: the SDK that --vendor names is not loaded -- fix: "
                   "see the vendor SDK line above"}},
        // Text from the device is printed with its control characters
        // escaped.
        CheckCase{"ProductStringWithEscapes", Device::HostileProductName, Sdk::Simulator, 0,
                  simulatorRun({"ok   usb        001/004 16d1:0400 "
                                "\"Bio\\\\x1b\\]0;owned\\\\x07Mini\\\\x1b\\[2J\" "
                                "/dev/bus/usb/001/004 .*can open it read-write"})}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace
