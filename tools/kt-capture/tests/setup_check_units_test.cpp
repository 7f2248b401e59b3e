// The units behind kt-capture --check on their own: where the loader would
// find a library, the loader cache's listing, ELF facts, the udev rule.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check/device_events.h"
#include "check/elf_file.h"
#include "check/usb_devices.h"
#include "check/vendor_lookup.h"
#include "session/paths.h"
#include "testing/LineClient.h"
#include "tool_test_util.h"

namespace {

using ktcap::FoundBy;
using kttest::TempDir;

constexpr const char* kName = "UFScannerC.dll";

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  ASSERT_TRUE(out.good()) << to;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string makeFolder(const TempDir& root, const std::string& name) {
  const std::string path = root.path() + "/" + name;
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  return path;
}

TEST(LibraryPathSplit, FollowsTheLoadersSeparatorsAndEmptyFolders) {
  struct Case {
    const char* value;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"/a", {"/a"}},       {"/a:/b/", {"/a", "/b"}},      {"/a;/b", {"/a", "/b"}},
      {":/a", {".", "/a"}}, {"/a::/b", {"/a", ".", "/b"}}, {"", {"."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ktcap::splitLibraryPath(c.value), c.folders) << "'" << c.value << "'";
  }
  EXPECT_TRUE(ktcap::splitLibraryPath(nullptr).empty());
}

TEST(LoaderCacheListing, GivesEveryFileOfExactlyThatName) {
  const std::string listing =
      "3 libs found in cache `/etc/ld.so.cache'\n"
      "\tUFScannerC.dll (libc6,x86-64) => /opt/sdk/lib64/UFScannerC.dll\n"
      "\tUFScannerC.dll (libc6) => /opt/sdk/lib32/UFScannerC.dll\n"
      "\tUFScannerC.dll.bak (libc6,x86-64) => /opt/old/UFScannerC.dll.bak\n"
      "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1\n";
  EXPECT_EQ(
      ktcap::parseLoaderCache(listing, kName),
      (std::vector<std::string>{"/opt/sdk/lib64/UFScannerC.dll", "/opt/sdk/lib32/UFScannerC.dll"}));
  EXPECT_TRUE(ktcap::parseLoaderCache("0 libs found in cache\n", kName).empty());
}

// An ELF header of the other class (or another byte order): the loader
// passes the first over and stops at the second.
std::string elfHeader(bool otherClass, bool otherByteOrder) {
  std::string header(64, '\0');
  header.replace(0, 4,
                 "\x7f"
                 "ELF");
  const bool wide = sizeof(void*) == 8;
  header[4] = (wide != otherClass) ? '\x02' : '\x01';
  header[5] = otherByteOrder ? '\x02' : '\x01';
  header[6] = '\x01';
  header[16] = '\x03';  // ET_DYN
  return header + std::string(200, '\0');
}

// A shared object of this machine (the simulated SDK's own ELF header) whose
// section table names a dynamic section of `dynamicBytes` bytes.
std::string withDynamicSection(std::uint64_t dynamicBytes) {
  std::ifstream in(KT_SIM_FILE, std::ios::binary);
  ElfW(Ehdr) header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  ElfW(Shdr) sections[2]{};
  sections[1].sh_type = SHT_DYNAMIC;
  sections[1].sh_offset = sizeof header;
  sections[1].sh_size = dynamicBytes;
  header.e_phnum = 0;  // no segments: the file is only its headers
  header.e_shoff = sizeof header;
  header.e_shentsize = sizeof(ElfW(Shdr));
  header.e_shnum = 2;
  std::string bytes(sizeof header + sizeof sections, '\0');
  std::memcpy(&bytes[0], &header, sizeof header);
  std::memcpy(&bytes[sizeof header], sections, sizeof sections);
  return bytes;
}

// A shared object whose dynamic section names a soname in the string table
// of section `stringsIndex`, which the section table may not have: its
// index equal to the number of sections is one past the table's end.
std::string withSonameIn(ElfW(Word) stringsIndex) {
  std::ifstream in(KT_SIM_FILE, std::ios::binary);
  ElfW(Ehdr) header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  const ElfW(Dyn) entries[2] = {{DT_SONAME, {0}}, {DT_NULL, {0}}};
  ElfW(Shdr) sections[3]{};
  const std::size_t dynamicAt = sizeof header + sizeof sections;
  sections[1].sh_type = SHT_DYNAMIC;
  sections[1].sh_offset = dynamicAt;
  sections[1].sh_size = sizeof entries;
  sections[1].sh_link = stringsIndex;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = dynamicAt + sizeof entries;
  sections[2].sh_size = 8;
  header.e_phnum = 0;
  header.e_shoff = sizeof header;
  header.e_shentsize = sizeof(ElfW(Shdr));
  header.e_shnum = 3;
  std::string bytes(dynamicAt + sizeof entries, '\0');
  std::memcpy(&bytes[0], &header, sizeof header);
  std::memcpy(&bytes[sizeof header], sections, sizeof sections);
  std::memcpy(&bytes[dynamicAt], entries, sizeof entries);
  return bytes + std::string("libX.so", 8);
}

// The simulated SDK cut off halfway into its last loadable segment.
std::string truncatedLibrary() {
  std::ifstream in(KT_SIM_FILE, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ElfW(Ehdr) header{};
  std::memcpy(&header, whole.data(), sizeof header);
  std::size_t cut = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, whole.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz / 2 > cut) {
      cut = segment.p_offset + segment.p_filesz / 2;
    }
  }
  return whole.substr(0, cut);
}

TEST(ElfFacts, SayWhatTheLoaderDoesWithAFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    ktcap::ElfFit fit;
    const char* problem;
  };
  const Case cases[] = {
      {"text", "not a library\n", ktcap::ElfFit::Stops, "not an ELF file"},
      {"empty", "", ktcap::ElfFit::Stops, "not an ELF file"},
      {"other-class", elfHeader(true, false), ktcap::ElfFit::PassedOver, "-bit ELF file"},
      {"other-order", elfHeader(false, true), ktcap::ElfFit::Stops, "other byte order"},
      // A damaged size is refused, not allocated: a library without a soname.
      {"huge-dynamic", withDynamicSection(std::uint64_t{1} << 62), ktcap::ElfFit::Loadable, ""},
      // The loader would map it all the same and die of SIGBUS.
      {"truncated", truncatedLibrary(), ktcap::ElfFit::Stops, "a truncated ELF file"},
  };
  for (const Case& c : cases) {
    writeFile(dir.path() + "/" + c.name, c.bytes);
    const ktcap::ElfFacts facts = ktcap::inspectElf(dir.path() + "/" + c.name);
    EXPECT_EQ(facts.fit, c.fit) << c.name;
    EXPECT_NE(facts.problem.find(c.problem), std::string::npos) << c.name << ": " << facts.problem;
  }
  EXPECT_TRUE(ktcap::inspectElf(dir.path() + "/truncated").harmful);
  EXPECT_FALSE(ktcap::inspectElf(dir.path() + "/text").harmful);
  // The string table's index is checked against the table read: one past
  // it (an out_of_range from the table when the bound is off by one) gives
  // no soname; the last one in it gives the name.
  writeFile(dir.path() + "/link-past", withSonameIn(3));
  writeFile(dir.path() + "/link-last", withSonameIn(2));
  EXPECT_EQ(ktcap::inspectElf(dir.path() + "/link-past").soname, "");
  EXPECT_EQ(ktcap::inspectElf(dir.path() + "/link-last").soname, "libX.so");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  const ktcap::ElfFacts fifo = ktcap::inspectElf(dir.path() + "/fifo");  // opened, not waited on
  EXPECT_EQ(fifo.fit, ktcap::ElfFit::Stops);
  EXPECT_TRUE(fifo.harmful);
  const ktcap::ElfFacts sim = ktcap::inspectElf(KT_SIM_FILE);
  EXPECT_EQ(sim.fit, ktcap::ElfFit::Loadable) << sim.problem;
  EXPECT_EQ(sim.soname, kName);
  EXPECT_EQ(ktcap::inspectElf(dir.path() + "/missing").fit, ktcap::ElfFit::PassedOver);
}

// The loader's order: loaded, LD_LIBRARY_PATH, cache, default folders. A
// file of the other class is passed over; a file that is no library at all
// ends the search there.
TEST(FindLibrary, TakesTheFirstFileTheLoaderWouldNotPassOver) {
  TempDir root;
  const std::string empty = makeFolder(root, "empty");
  const std::string other = makeFolder(root, "other");
  const std::string junk = makeFolder(root, "junk");
  const std::string first = makeFolder(root, "first");
  const std::string second = makeFolder(root, "second");
  writeFile(other + "/" + kName, elfHeader(true, false));
  writeFile(junk + "/" + kName, "not a library\n");
  copyFile(KT_SIM_FILE, first + "/" + kName);
  copyFile(KT_SIM_FILE, second + "/" + kName);

  ktcap::SearchPlaces places;
  places.libraryPath = {empty, other, second, junk};
  places.cacheFiles = {first + "/" + kName};
  places.defaultFolders = {first};
  ktcap::VendorFind find = ktcap::findLibrary(places, kName);
  EXPECT_EQ(find.by, FoundBy::LibraryPath);
  EXPECT_EQ(find.path, second + "/" + kName);
  EXPECT_EQ(find.elf.fit, ktcap::ElfFit::Loadable);
  EXPECT_EQ(find.elf.soname, kName);
  ASSERT_EQ(find.passedOver.size(), 1u);
  EXPECT_EQ(find.passedOver[0].rfind(other + "/" + kName + " (", 0), 0u) << find.passedOver[0];

  places.libraryPath = {empty, junk, second};
  find = ktcap::findLibrary(places, kName);
  EXPECT_EQ(find.path, junk + "/" + kName);
  EXPECT_EQ(find.elf.fit, ktcap::ElfFit::Stops);

  places.libraryPath = {empty};
  EXPECT_EQ(ktcap::findLibrary(places, kName).by, FoundBy::LoaderCache);
  places.cacheFiles.clear();
  find = ktcap::findLibrary(places, kName);
  EXPECT_EQ(find.by, FoundBy::DefaultFolder);
  EXPECT_EQ(find.path, first + "/" + kName);
  places.loaded = second + "/" + kName;
  find = ktcap::findLibrary(places, kName);
  EXPECT_EQ(find.by, FoundBy::Loaded);
  EXPECT_EQ(find.path, second + "/" + kName);
  places = ktcap::SearchPlaces();
  places.libraryPath = {empty, other};
  EXPECT_EQ(ktcap::findLibrary(places, kName).by, FoundBy::Nowhere);
}

TEST(UdevRule, TheFirstFolderThatHasItWinsAndALinkToDevNullMasksIt) {
  TempDir root;
  const std::string etc = makeFolder(root, "etc");
  const std::string lib = makeFolder(root, "lib");
  const std::vector<std::string> folders = {etc, lib};
  const std::string file = ktcap::kUdevRuleFile;
  std::string masked;

  EXPECT_EQ(ktcap::findUdevRule(folders, file, &masked), "");
  EXPECT_EQ(masked, "");
  writeFile(lib + "/" + file, "# rule\n");
  EXPECT_EQ(ktcap::findUdevRule(folders, file, &masked), lib + "/" + file);
  writeFile(etc + "/" + file, "# the admin's own\n");
  EXPECT_EQ(ktcap::findUdevRule(folders, file, &masked), etc + "/" + file);
  ASSERT_EQ(unlink((etc + "/" + file).c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (etc + "/" + file).c_str()), 0);
  EXPECT_EQ(ktcap::findUdevRule(folders, file, &masked), "");
  EXPECT_EQ(masked, etc + "/" + file);
}

// udev runs where its control socket is; a file of that name is not it.
TEST(UdevRule, UdevRunsWhereItsControlSocketIs) {
  TempDir root;
  const std::string control = root.path() + "/control";
  EXPECT_FALSE(ktcap::udevRuns(control));
  writeFile(control, "");
  EXPECT_FALSE(ktcap::udevRuns(control));
  ASSERT_EQ(unlink(control.c_str()), 0);
  const int fd = kt::test::bindUnixSocket(control, 1);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ktcap::udevRuns(control));
  close(fd);
}

// Device events are heard with libudev's monitor and udev running (its
// control socket there); without udev the line says so.
TEST(UdevRule, DeviceEventsAreHeardOnlyWhileUdevRuns) {
  TempDir root;
  const std::string control = root.path() + "/control";
  ktcap::DeviceEventsProbe probe = ktcap::probeDeviceEvents(control);
  EXPECT_FALSE(probe.heard);
  EXPECT_EQ(probe.why, "udev does not run here (no " + control + ")");
  const int fd = kt::test::bindUnixSocket(control, 1);
  ASSERT_GE(fd, 0);
  probe = ktcap::probeDeviceEvents(control);
  EXPECT_TRUE(probe.heard) << probe.why;
  EXPECT_EQ(probe.why, "");
  close(fd);
}

// An installed tool takes its own copies: for /usr/bin/kt-capture the build
// tree's place of the plug-in is /usr/lib/libKtCaptureSuprema.so, which a
// stale install may hold, and the tool's own is in lib/.../ktcapture/.
TEST(ToolPaths, TheInstalledLayoutComesBeforeTheBuildTree) {
  TempDir root;
  const std::string bin = makeFolder(root, "bin");
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    const char* installed;  // what the installed copy's path ends with
  };
  const Case cases[] = {
      {"plug-in", ktcap::pluginCandidates(bin), "/ktcapture/libKtCaptureSuprema.so"},
      {"simulator", ktcap::simulatorCandidates(bin), "/ktcapture/sim/UFScannerC.dll"},
      {"recorder", ktcap::recorderCandidates(bin), "/ktcapture/recorder/UFScannerC.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.candidates.size(), 2u);
    const std::string& installed = c.candidates[0];
    const std::string& buildTree = c.candidates[1];
    EXPECT_EQ(installed.size() - installed.rfind(c.installed), std::strlen(c.installed))
        << installed;
    // Both there: the installed copy wins; only the build tree's: it is taken.
    for (const std::string& path : {buildTree, installed}) {
      const ktcap::Status made = ktcap::makeDirectories(path.substr(0, path.rfind('/')));
      ASSERT_TRUE(made.ok()) << path << ": " << made.message();
      writeFile(path, "library\n");
    }
    EXPECT_EQ(ktcap::firstExisting(c.candidates), installed);
    ASSERT_EQ(unlink(installed.c_str()), 0);
    EXPECT_EQ(ktcap::firstExisting(c.candidates), buildTree);
  }
}

}  // namespace
