// tool_test_util.h - what the tests of kt-capture share beyond testing/:
// the child's environment, and the capture files a run leaves checked.
#ifndef KT_TOOLS_TESTS_TOOL_TEST_UTIL_H
#define KT_TOOLS_TESTS_TOOL_TEST_UTIL_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Png.h"
#include "testing/TempDir.h"

namespace kttest {

using kt::test::EnvChanges;
using kt::test::listDir;
using kt::test::PngFacts;
using kt::test::readFile;
using kt::test::readPng;
using kt::test::TempDir;

// `changes` with KTSIM_SCENARIO removed unless set there, so that a
// scenario of the caller's does not leak into a run.
inline EnvChanges toolEnvironment(EnvChanges changes) {
  if (changes.find("KTSIM_SCENARIO") == changes.end()) changes["KTSIM_SCENARIO"] = std::nullopt;
  return changes;
}

// Checks one capture file: complete, 8-bit gray, the scanner's size, and its
// resolution in pixels per metre.
inline void expectCapture(const std::string& path, unsigned width, unsigned height,
                          unsigned long pixelsPerMetre) {
  SCOPED_TRACE(path);
  const PngFacts png = readPng(path);
  ASSERT_TRUE(png.decoded) << png.problem;
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.height, height);
  ASSERT_TRUE(png.hasPhys);
  EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
  EXPECT_EQ(png.physX, pixelsPerMetre);
  EXPECT_EQ(png.physY, pixelsPerMetre);
}

// "" when this machine gives a pseudo-terminal; else why not, for a skip
// (a chroot without /dev/pts mounted, say).
inline std::string pseudoTerminalMissing() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0)
    return std::string("no pseudo-terminal (posix_openpt: ") + std::strerror(errno) +
           "; is /dev/pts mounted?)";
  std::string why;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (terminal < 0) {
    why = std::string("no pseudo-terminal to open (") + std::strerror(errno) +
          "; is /dev/pts mounted?)";
  } else {
    close(terminal);
  }
  close(master);
  return why;
}

inline std::string captureName(const std::string& sensorId, int sequence) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%03d.png", sensorId.c_str(), sequence);
  return name;
}

}  // namespace kttest

#endif  // KT_TOOLS_TESTS_TOOL_TEST_UTIL_H
