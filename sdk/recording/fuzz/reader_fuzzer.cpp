// reader_fuzzer.cpp - libFuzzer target for the recording reader.
//
// One input is one recording folder held in memory (seed_format.h). The reader
// must either refuse the recording with one non-empty line and nothing
// kept, or return a recording whose parts agree with each other. It must
// never ask for a name the format does not fix.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "recording/format.h"
#include "recording/fuzz/seed_format.h"
#include "recording/reader.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "reader fuzzer: %s\n", what);
  std::abort();
}

bool fixedName(const std::string& name) {
  if (name == ktrec::kMetaFile || name == ktrec::kCallsFile || name == ktrec::kEndFile) {
    return true;
  }
  const std::size_t dot = name.rfind('.');
  if (name.size() < 8 || name.compare(0, 4, "img-") != 0 || dot == std::string::npos ||
      (name.compare(dot, std::string::npos, ".png") != 0 &&
       name.compare(dot, std::string::npos, ".gray") != 0)) {
    return false;
  }
  for (std::size_t i = 4; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

class MemorySource : public ktrec::Source {
 public:
  explicit MemorySource(const std::string& input) : files(ktrec::splitSeed(input)) {}

  ktcap::Status read(const std::string& name, std::int64_t limit, std::string* bytes) override {
    if (!fixedName(name)) broken("the reader asked for a name the format does not fix");
    const auto it = files.find(name);
    if (it == files.end()) return ktcap::Status::error("No such file or directory");
    if (static_cast<std::int64_t>(it->second.size()) > limit) {
      return ktcap::Status::error("too large");
    }
    *bytes = it->second;
    return ktcap::Status();
  }

 private:
  std::map<std::string, std::string> files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
  ktrec::Recording recording;
  const ktcap::Status read = ktrec::readRecording(source, &recording);
  const std::string& problem = read.message();
  if (!read.ok()) {
    if (problem.empty() || problem.find('\n') != std::string::npos) {
      broken("a refusal must be one non-empty line");
    }
    if (!recording.calls.empty() || !recording.images.empty()) broken("a refusal kept data");
    return 0;
  }
  if (!problem.empty()) broken("a recording read, with a problem");
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const ktrec::Call& call = recording.calls[i];
    if (call.seq != static_cast<std::int64_t>(i) + 1) broken("calls out of order");
    if (call.entry < 0 || call.entry >= kt::kVendorEntryCount) broken("unknown entry point");
    if (call.image >= static_cast<int>(recording.images.size())) broken("image index");
    if (call.image >= 0) {
      const ktimg::GrayImage& image = recording.images[static_cast<std::size_t>(call.image)];
      if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
        broken("image size");
      }
    }
    if (call.hasId && call.id.size() > 40) broken("ID longer than 40 bytes");
  }
  return 0;
}
