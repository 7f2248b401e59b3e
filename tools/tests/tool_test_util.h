// tool_test_util.h - what the tests of kt-capture share: temporary folders,
// the files a run leaves, the PNG files read back, the child's environment.
#ifndef KT_TOOLS_TESTS_TOOL_TEST_UTIL_H
#define KT_TOOLS_TESTS_TOOL_TEST_UTIL_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kttest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kt-capture-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Changes to the environment: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` made, as NAME=VALUE strings.
// KTSIM_SCENARIO is removed unless set there, so that a scenario of the
// caller's does not leak into a run.
inline std::vector<std::string> environmentWith(EnvChanges changes) {
  if (changes.find("KTSIM_SCENARIO") == changes.end()) changes["KTSIM_SCENARIO"] = std::nullopt;
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    const std::string name = item.substr(0, item.find('='));
    if (changes.find(name) == changes.end()) envStrings.push_back(item);
  }
  for (const auto& change : changes) {
    if (change.second) envStrings.push_back(change.first + "=" + *change.second);
  }
  return envStrings;
}

// ---------------------------------------------------------------------------
// Reading PNG files: the header fields straight from the chunks, the pixels
// through libpng, which checks every CRC and the compressed stream.

struct PngFacts {
  bool decoded = false;
  std::string problem;
  unsigned width = 0;
  unsigned height = 0;
  int bitDepth = -1;
  int colorType = -1;
  bool hasPhys = false;
  unsigned long physX = 0;
  unsigned long physY = 0;
  int physUnit = -1;
};

inline unsigned long bigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 3]));
}

inline PngFacts readPng(const std::string& path) {
  PngFacts facts;
  const std::string bytes = readFile(path);
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) {
    facts.problem = "not a PNG file";
    return facts;
  }
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const unsigned long length = bigEndian32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (data + length + 4 > bytes.size()) break;
    if (type == "IHDR" && length >= 13) {
      facts.width = static_cast<unsigned>(bigEndian32(bytes, data));
      facts.height = static_cast<unsigned>(bigEndian32(bytes, data + 4));
      facts.bitDepth = static_cast<unsigned char>(bytes[data + 8]);
      facts.colorType = static_cast<unsigned char>(bytes[data + 9]);
    } else if (type == "pHYs" && length == 9) {
      facts.hasPhys = true;
      facts.physX = bigEndian32(bytes, data);
      facts.physY = bigEndian32(bytes, data + 4);
      facts.physUnit = static_cast<unsigned char>(bytes[data + 8]);
    }
    at = data + length + 4;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    facts.problem = image.message;
    return facts;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    facts.problem = image.message;
    return facts;
  }
  facts.decoded = true;
  return facts;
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

inline std::string captureName(const std::string& sensorId, int sequence) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%03d.png", sensorId.c_str(), sequence);
  return name;
}

}  // namespace kttest

#endif  // KT_TOOLS_TESTS_TOOL_TEST_UTIL_H
