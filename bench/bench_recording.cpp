// Benchmark 9: the CPU that the recording SDK adds per captured image. The
// sessions run in a child process (kt-bench-recording-session, see
// recording_session.cpp), since this process holds the simulator under the
// SDK's soname and the plug-in would never find the recorder; the child
// measures both kinds of session in one run and prints the medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "benchmarks.h"
#include "support.h"
#include "testing/ChildProcess.h"

namespace kt {
namespace bench {
namespace {

// "key=value ..." into a map; "host" picks the line.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string item; in >> item;) {
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

void recordingCost(benchmark::State& state) {
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 8;
  // Quick only shows that it all runs: five images take the same paths as
  // twenty (each round is paced at 30 ms an image).
  const int images = quick ? 5 : 150;
  char scratch[] = "/tmp/kt-bench-recording-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  // Run directly, not through a shell, with a deadline far beyond a full
  // run's few seconds, so that a hung session cannot hang kt-bench.
  kt::test::ChildOptions child;
  child.program = KT_BENCH_RECORDING_SESSION;
  child.args = {KT_PLUGIN_PATH, KT_BENCH_SIM,           KT_BENCH_RECORDER,
                scratch,        std::to_string(rounds), std::to_string(images)};
  std::map<std::string, std::map<std::string, std::string>> hosts;
  std::string failure;
  for (auto _ : state) {
    const kt::test::ChildRun run = kt::test::runChild(child, std::chrono::minutes(10));
    if (run.timedOut || run.exitCode != 0) {
      failure = kt::test::describe(run);
      hosts.clear();
      break;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      auto f = fields(line);
      if (!f["host"].empty()) hosts[f["host"]] = f;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (hosts.count("copy") == 0 || hosts.count("png") == 0) {
    state.SkipWithError(("kt-bench-recording-session failed: " + failure).c_str());
    return;
  }
  for (const auto& [host, f] : hosts) {
    state.counters[host + "_plain_us"] = std::stod(f.at("plain_cpu_us"));
    state.counters[host + "_recorded_us"] = std::stod(f.at("recorded_cpu_us"));
    state.counters[host + "_ratio"] = std::stod(f.at("ratio"));
  }
  state.counters["rounds"] = rounds;
  state.counters["images"] = images;
}

}  // namespace

void registerRecordingBenchmarks() {
  benchmark::RegisterBenchmark(names::kRecordingCost, recordingCost)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace kt
