// FuzzReplayMain.cpp - the main of a fuzzer's replay program: runs the
// fuzzer's one-input function (LLVMFuzzerTestOneInput) over files, without
// libFuzzer. The test suite replays seed corpora and saved regression
// inputs this way, with any compiler and under any sanitizer. Linked into
// ktcapture_fuzz_replay (fuzz/) and ktsim_fuzz_replay (sdk/sim/tests).
//
// Usage: PROGRAM PATH...   (files, or folders of inputs)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testing/Files.h"
#include "testing/Watchdog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Longer than any input can take: a hang fails the replay.
constexpr std::chrono::seconds kPerInput{60};

// The inputs under `path`, in name order; names that begin with a dot and
// README files are not inputs, nor are folders within a folder.
bool collect(const std::string& path, std::vector<std::string>* inputs) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    inputs->push_back(path);
    return true;
  }
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || name.rfind("README", 0) == 0) continue;
    if (!it->is_directory()) names.push_back(name);
  }
  if (error) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) inputs->push_back(path + "/" + name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], &inputs)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  for (const std::string& path : inputs) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
      return 2;
    }
    const std::string bytes = kt::test::readFile(path);
    std::printf("replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    kt::test::Watchdog watchdog(kPerInput, "replay of " + path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replay: %zu inputs, no invariant violated\n", inputs.size());
  return 0;
}
