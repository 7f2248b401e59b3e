// kt-bench: the plug-in's benchmarks, each against its physical limit, and
// the document that shows them (the build's KT_BENCH_REPORT, build/benchmarks.md
// unless configured otherwise).
//
//   kt-bench [--quick] [--out=PATH] [Google Benchmark flags]
//
// --quick runs a few iterations of everything, to show that it all runs;
// --out writes the document elsewhere. A run with --benchmark_filter and no
// --out writes no document, so a partial run cannot replace the full one.
// The exit code is 0 unless a benchmark could not run; speed never fails it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "report.h"
#include "results.h"
#include "support.h"

namespace {

// A run that takes longer than this has hung somewhere: it is ended.
constexpr auto kFullDeadline = std::chrono::minutes(10);
constexpr auto kQuickDeadline = std::chrono::minutes(2);

void usage() {
  std::printf(
      "usage: kt-bench [--quick] [--out=PATH] [Google Benchmark flags]\n"
      "  --quick     a few iterations of everything (figures mean little)\n"
      "  --out=PATH  where to write the document (default: %s)\n",
      KT_BENCH_DOC);
}

void startWatchdog(std::chrono::minutes deadline) {
  std::thread([deadline] {
    std::this_thread::sleep_for(deadline);
    std::fprintf(stderr, "kt-bench: still running after %d minutes; giving up\n",
                 static_cast<int>(deadline.count()));
    std::fflush(stderr);
    _exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kt::bench;
  Options options;
  std::string out = KT_BENCH_DOC;
  bool outGiven = false;
  bool filtered = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg.rfind("--out=", 0) == 0) {
      out = arg.substr(6);
      outGiven = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      if (arg.rfind("--benchmark_filter", 0) == 0) filtered = true;
      rest.push_back(argv[i]);
    }
  }
  setOptions(options);
  startWatchdog(options.quick ? kQuickDeadline : kFullDeadline);

  registerBinderBenchmarks();
  registerRoutingBenchmarks();
  registerCaptureBenchmarks();
  registerLatencyBenchmarks();
  registerMonitorBenchmarks();
  registerRestingBenchmarks();
  registerLiftBenchmarks();
  registerRecordingBenchmarks();
  registerWriterBenchmarks();
  registerRecordsBenchmarks();
  registerDeviceEventBenchmarks();

  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  // Colours only on a terminal: a log (CTest's) gets plain text.
  Results results(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                        : benchmark::ConsoleReporter::OO_Tabular);
  RunInfo info;
  info.loadBefore = loadAverage();
  const auto start = Clock::now();
  benchmark::RunSpecifiedBenchmarks(&results);
  info.loadAfter = loadAverage();
  info.elapsedSeconds = seconds(start, Clock::now());
  info.command = KT_BENCH_COMMAND;
  benchmark::Shutdown();

  int status = 0;
  for (const std::string& error : results.errors()) {
    std::fprintf(stderr, "kt-bench: %s\n", error.c_str());
    status = 1;
  }
  if (filtered && !outGiven) {
    std::printf("kt-bench: a filtered run writes no document (give --out=PATH for one)\n");
    return status;
  }
  const ktcap::Status written = writeReport(out, results, info);
  if (!written.ok()) {
    std::fprintf(stderr, "kt-bench: %s\n", written.message().c_str());
    return 1;
  }
  std::printf("kt-bench: wrote %s (%.1f s)\n", out.c_str(), info.elapsedSeconds);
  return status;
}
