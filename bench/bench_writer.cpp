// Benchmark 10: kt-capture's image writer. Its physical limit is one bare
// loop on one core that does what every capture file needs and nothing
// more: encode the print (libpng at level 1, the Sub filter, Z_RLE: the
// settings kt-capture uses), write it to a temporary file, fsync it and
// rename it into place. Against it, in the same rounds: kt-capture itself
// (a child process, as a user runs it) with 8 zero-delay simulated
// scanners, and with one, every process on the same 4 CPUs. And what the
// fast settings cost in size: the simulator's prints encoded with each.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "common/image/atomic_file.h"
#include "common/image/png_codec.h"
#include "ktsim.h"
#include "support.h"
#include "testing/ChildProcess.h"

namespace kt {
namespace bench {
namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 400;
constexpr int kScanners = 8;
constexpr int kPlacements = 4;  // the simulator's cached placements per scanner

// The prints kt-capture's run gets: each scanner's placements.
std::vector<ktimg::GrayImage> simulatorPrints() {
  std::vector<ktimg::GrayImage> prints;
  for (int scanner = 1; scanner <= kScanners; ++scanner) {
    char id[32];
    std::snprintf(id, sizeof id, "KTSIM-%06d", scanner);
    for (int placement = 0; placement < kPlacements; ++placement) {
      ktimg::GrayImage print;
      print.width = kWidth;
      print.height = kHeight;
      print.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
      ktsim_render(id, placement, kWidth, kHeight, print.pixels.data());
      prints.push_back(std::move(print));
    }
  }
  return prints;
}

struct Pace {
  double imagesPerSecond = 0;
  double wholeRunImagesPerSecond = 0;  // kt-capture: from its start to its end
  double cpuMicrosPerImage = 0;
};

// The bare loop, on this thread: encode, write, fsync, rename.
bool bareLoop(const std::vector<ktimg::GrayImage>& prints, const std::string& folder, int images,
              Pace* pace) {
  std::vector<unsigned char> png;
  const double cpu0 = threadCpuSeconds();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < images; ++i) {
    const ktimg::GrayImage& print = prints[static_cast<std::size_t>(i) % prints.size()];
    if (!ktimg::encodePng(print, ktimg::fastPng(500, 500), &png).ok()) return false;
    ktimg::PendingFile file;
    const std::string path = folder + "/bare-" + std::to_string(i) + ".png";
    if (!ktimg::writeTemporary(path, png.data(), png.size(), {}, &file).ok()) return false;
    if (!file.commit().ok()) return false;
  }
  const double wall = seconds(start, Clock::now());
  pace->imagesPerSecond = images / wall;
  pace->wholeRunImagesPerSecond = pace->imagesPerSecond;
  pace->cpuMicrosPerImage = 1e6 * (threadCpuSeconds() - cpu0) / images;
  return true;
}

// kt-capture as a user runs it, on `cpus`: from the start of the process to
// its end (loading, the captures, the files, the contact sheet).
Status ktCapture(int scanners, int count, const std::string& folder, const cpu_set_t& cpus,
                 Pace* pace) {
  KtCapturePace run;
  const Status status = runKtCapture(scanners, count, {}, folder, cpus, &run);
  pace->imagesPerSecond = run.imagesPerSecond;
  pace->wholeRunImagesPerSecond = run.wholeRunImagesPerSecond;
  pace->cpuMicrosPerImage = run.cpuMicrosPerImage;
  return status;
}

double medianOf(std::vector<double> values) { return spread(values).median; }

void writerThroughput(benchmark::State& state) {
#ifndef KT_BENCH_KT_CAPTURE
  state.SkipWithError("kt-capture is not built (KT_BUILD_TOOLS=OFF)");
  return;
#endif
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 5;
  const int perScanner = quick ? 10 : 100;
  const int single = quick ? 20 : 400;
  const int bare = quick ? 20 : 400;
  int cpuCount = 0;
  const cpu_set_t cpus = benchCpus(&cpuCount);
  const std::vector<ktimg::GrayImage> prints = simulatorPrints();
  char scratch[] = "/tmp/kt-bench-writer-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  cpu_set_t previous;
  sched_getaffinity(0, sizeof previous, &previous);
  sched_setaffinity(0, sizeof cpus, &cpus);  // this thread: the bare loop
  std::vector<double> bareIps, bareCpu, manyIps, manyCpu, oneIps, oneCpu, manyRatio, oneRatio;
  std::vector<double> manyWhole, oneWhole;
  std::string why;
  for (auto _ : state) {
    for (int round = 0; round < rounds && why.empty(); ++round) {
      Pace paces[3];
      // Each goes first in every third round, so none gains from its place.
      for (int k = 0; k < 3 && why.empty(); ++k) {
        const int which = (round + k) % 3;
        const std::string folder =
            std::string(scratch) + "/" + std::to_string(round) + "-" + std::to_string(which);
        std::filesystem::create_directory(folder);
        if (which == 0) {
          if (!bareLoop(prints, folder, bare, &paces[0])) {
            why = "the bare loop could not write its files";
          }
        } else {
          const Status ran = which == 1 ? ktCapture(kScanners, perScanner, folder, cpus, &paces[1])
                                        : ktCapture(1, single, folder, cpus, &paces[2]);
          if (!ran.ok()) why = ran.message();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
      if (!why.empty()) break;
      bareIps.push_back(paces[0].imagesPerSecond);
      bareCpu.push_back(paces[0].cpuMicrosPerImage);
      manyIps.push_back(paces[1].imagesPerSecond);
      manyCpu.push_back(paces[1].cpuMicrosPerImage);
      manyWhole.push_back(paces[1].wholeRunImagesPerSecond);
      oneWhole.push_back(paces[2].wholeRunImagesPerSecond);
      oneIps.push_back(paces[2].imagesPerSecond);
      oneCpu.push_back(paces[2].cpuMicrosPerImage);
      manyRatio.push_back(paces[1].imagesPerSecond / paces[0].imagesPerSecond);
      // Time per image, kt-capture's over the bare loop's.
      oneRatio.push_back(paces[0].imagesPerSecond / paces[2].imagesPerSecond);
    }
  }
  sched_setaffinity(0, sizeof previous, &previous);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["cpus"] = cpuCount;
  state.counters["rounds"] = rounds;
  state.counters["scanners"] = kScanners;
  state.counters["per_scanner"] = perScanner;
  state.counters["single_images"] = single;
  state.counters["bare_images"] = bare;
  state.counters["bare_ips"] = medianOf(bareIps);
  state.counters["bare_cpu_us"] = medianOf(bareCpu);
  state.counters["many_ips"] = medianOf(manyIps);
  state.counters["many_cpu_us"] = medianOf(manyCpu);
  state.counters["one_ips"] = medianOf(oneIps);
  state.counters["one_cpu_us"] = medianOf(oneCpu);
  state.counters["many_whole_ips"] = medianOf(manyWhole);
  state.counters["one_whole_ips"] = medianOf(oneWhole);
  Spread many = spread(manyRatio);
  state.counters["many_ratio"] = many.median;
  state.counters["many_ratio_low"] = many.min;
  state.counters["many_ratio_high"] = many.max;
  Spread one = spread(oneRatio);
  state.counters["one_ratio"] = one.median;
  state.counters["one_ratio_low"] = one.min;
  state.counters["one_ratio_high"] = one.max;
}

// Bytes and encoding time per print for each setting, on this thread.
void pngSettings(benchmark::State& state) {
  const std::vector<ktimg::GrayImage> prints = simulatorPrints();
  const int passes = options().quick ? 1 : 15;
  struct Setting {
    const char* key;
    ktimg::PngSettings settings;
  };
  std::vector<Setting> settings = {{"default", ktimg::defaultPng(500, 500)},
                                   {"fast", ktimg::fastPng(500, 500)}};
  ktimg::PngSettings s = ktimg::fastPng(500, 500);
  s.filter = ktimg::PngFilter::Up;
  settings.push_back({"up_rle", s});
  s.runLengthOnly = false;
  settings.push_back({"up", s});
  s.filter = ktimg::PngFilter::Sub;
  settings.push_back({"sub", s});
  settings.push_back({"stored", ktimg::storedPng(500, 500)});
  std::vector<unsigned char> png;
  for (auto _ : state) {
    for (const Setting& setting : settings) {
      std::vector<double> micros;
      double bytes = 0;
      for (int pass = 0; pass < passes; ++pass) {
        const double cpu0 = threadCpuSeconds();
        bytes = 0;
        for (const ktimg::GrayImage& print : prints) {
          if (!ktimg::encodePng(print, setting.settings, &png).ok()) {
            state.SkipWithError("a print could not be encoded");
            return;
          }
          bytes += static_cast<double>(png.size());
        }
        micros.push_back(1e6 * (threadCpuSeconds() - cpu0) / static_cast<double>(prints.size()));
      }
      state.counters[std::string(setting.key) + "_bytes"] =
          bytes / static_cast<double>(prints.size());
      state.counters[std::string(setting.key) + "_us"] = medianOf(micros);
    }
  }
  state.counters["prints"] = static_cast<double>(prints.size());
}

}  // namespace

void registerWriterBenchmarks() {
  benchmark::RegisterBenchmark(names::kWriterSettings, pngSettings)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names::kWriterThroughput, writerThroughput)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace kt
