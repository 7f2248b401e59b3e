// replay_fixture.cpp - replays one recorded session of tests/recordings/
// through `kt-capture --replay` and checks that it gives what the folder
// says it must: the exit status, the event lines (kind and sensor, in
// order) and the images (the same names, the same pixels).
//
// Usage: recording_fixture KT_CAPTURE FOLDER
//   FOLDER/args           kt-capture's arguments besides --replay and --out,
//                         one per line
//   FOLDER/recording/     the recording
//   FOLDER/expected/      status, events, and the Supr*.png images
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/image/png_codec.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace {

using kt::test::readFile;

constexpr auto kDeadline = std::chrono::seconds(120);

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// "kind sensor" of every event line of kt-capture's output.
std::vector<std::string> events(const std::string& out) {
  static const std::regex event(R"(^\[ *[0-9.]+\] (plug|unplug|down|up|image) +(Supr[0-9]+))");
  std::vector<std::string> found;
  for (const std::string& line : linesOf(out)) {
    std::smatch m;
    if (std::regex_search(line, m, event)) found.push_back(m[1].str() + " " + m[2].str());
  }
  return found;
}

std::vector<std::string> imagesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : kt::test::listDir(dir)) {
    if (name.rfind("Supr", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s KT_CAPTURE FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  int failures = 0;
  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), what.c_str());
    ++failures;
  };
  kt::test::TempDir out("kt-recording-fixture");
  if (!out.ok()) return 2;

  kt::test::ChildOptions child;
  child.program = argv[1];
  child.args = {"--replay", folder + "/recording", "--out", out.path()};
  for (const std::string& arg : linesOf(readFile(folder + "/args"))) child.args.push_back(arg);
  child.env["KTSIM_SCENARIO"] = std::nullopt;
  const kt::test::ChildRun run = kt::test::runChild(child, kDeadline);
  if (run.timedOut) fail("kt-capture did not end: " + describe(run));

  const std::string status = linesOf(readFile(folder + "/expected/status")).at(0);
  if (std::to_string(run.exitCode) != status) {
    fail("exit status " + std::to_string(run.exitCode) + ", expected " + status);
  }
  if (run.err.find("ktsim:") != std::string::npos) fail("the replay said: " + run.err);
  const std::vector<std::string> want = linesOf(readFile(folder + "/expected/events"));
  if (events(run.out) != want) fail("other events than expected/events:\n" + run.out);
  const std::vector<std::string> names = imagesIn(out.path());
  if (names != imagesIn(folder + "/expected")) fail("other images than expected/");
  for (const std::string& name : names) {
    ktimg::GrayImage got, expected;
    if (!ktimg::readPngFile(out / name, 8192, &got).ok() ||
        !ktimg::readPngFile(folder + "/expected/" + name, 8192, &expected).ok()) {
      fail(name + " does not decode");
    } else if (got.width != expected.width || got.height != expected.height ||
               got.pixels != expected.pixels) {
      fail(name + " has other pixels than expected/" + name);
    }
  }
  if (failures == 0) std::printf("%s: as expected\n", folder.c_str());
  return failures == 0 ? 0 : 1;
}
