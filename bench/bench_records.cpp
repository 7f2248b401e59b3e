// Benchmark 11: kt-capture's records and quality. The quality measure's CPU
// per 300x400 print, beside the fast PNG encode every capture pays anyway;
// no false retake over 1,000 good prints of the simulator (250 fingers, 4
// placements each); and kt-capture writing ISO/IEC 19794-4:2011 records
// with lossless JPEG 2000 from 8 zero-delay scanners on 4 CPUs against one
// bare OpenJPEG loop with the same settings (encode, write, fsync, rename),
// with the same pair for PNG beside it, all four in alternated rounds.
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
#include "common/quality/finger_quality.h"
#include "common/records/iso_record.h"
#include "ktsim.h"
#include "support.h"
#include "testing/ChildProcess.h"

namespace kt {
namespace bench {
namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 400;
constexpr int kScanners = 8;

ktimg::GrayImage renderPrint(const std::string& id, int placement, const char* kind) {
  ktimg::GrayImage print;
  print.width = kWidth;
  print.height = kHeight;
  print.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  ktsim_render_print(id.c_str(), placement, kWidth, kHeight, kind, print.pixels.data());
  return print;
}

// The prints of kt-capture's 8-scanner run: each scanner's 4 placements.
std::vector<ktimg::GrayImage> runPrints() {
  std::vector<ktimg::GrayImage> prints;
  for (int scanner = 1; scanner <= kScanners; ++scanner) {
    char id[32];
    std::snprintf(id, sizeof id, "KTSIM-%06d", scanner);
    for (int placement = 0; placement < 4; ++placement) {
      prints.push_back(renderPrint(id, placement, "good"));
    }
  }
  return prints;
}

double median(std::vector<double> values) { return spread(values).median; }

// CPU per print of the quality measure and of the fast PNG encode, and the
// good prints' figures.
void qualityCost(benchmark::State& state) {
  const std::vector<ktimg::GrayImage> prints = runPrints();
  const int passes = options().quick ? 2 : 20;
  std::vector<double> qualityUs, pngUs;
  std::vector<unsigned char> png;
  int sink = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < passes; ++pass) {
      // Alternated: the measure first in even passes, the encode in odd ones.
      for (int k = 0; k < 2; ++k) {
        const bool measure = (pass + k) % 2 == 0;
        const double cpu0 = threadCpuSeconds();
        for (const ktimg::GrayImage& print : prints) {
          if (measure) {
            sink += ktq::measureQuality(print.pixels.data(), kWidth, kHeight, 500).score;
          } else if (!ktimg::encodePng(print, ktimg::fastPng(500, 500), &png).ok()) {
            state.SkipWithError("a print could not be encoded");
            return;
          }
        }
        const double us = 1e6 * (threadCpuSeconds() - cpu0) / static_cast<double>(prints.size());
        (measure ? qualityUs : pngUs).push_back(us);
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["prints"] = static_cast<double>(prints.size());
  state.counters["quality_us"] = median(qualityUs);
  state.counters["png_us"] = median(pngUs);
}

// The good prints of many fingers against a --min-quality: none may fall
// below it.
void falseRetakes(benchmark::State& state) {
  const int fingers = options().quick ? 25 : 250;
  int below = 0, flagged = 0, prints = 0, lowest = 100;
  double sum = 0;
  for (auto _ : state) {
    for (int finger = 0; finger < fingers; ++finger) {
      const std::string id = "SIM-G-" + std::to_string(200000 + finger);
      for (int placement = 0; placement < 4; ++placement) {
        const ktimg::GrayImage print = renderPrint(id, placement, "good");
        const ktq::FingerQuality q = ktq::measureQuality(print.pixels.data(), kWidth, kHeight, 500);
        ++prints;
        sum += q.score;
        lowest = std::min(lowest, q.score);
        if (q.score < kRecommendedMinQuality) ++below;
        if (q.flags != 0) ++flagged;
      }
    }
  }
  state.counters["prints"] = prints;
  state.counters["min_quality"] = kRecommendedMinQuality;
  state.counters["retakes"] = below;
  state.counters["flagged"] = flagged;
  state.counters["lowest"] = lowest;
  state.counters["mean"] = sum / prints;
}

struct Pace {
  double imagesPerSecond = 0;
  double cpuMicrosPerImage = 0;
};

// One bare loop on this thread: encode with the settings kt-capture uses,
// write a temporary file, fsync and rename it.
bool bareLoop(const std::vector<ktimg::GrayImage>& prints, bool j2k, const std::string& folder,
              int images, Pace* pace) {
  std::vector<unsigned char> bytes;
  const double cpu0 = threadCpuSeconds();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < images; ++i) {
    const ktimg::GrayImage& print = prints[static_cast<std::size_t>(i) % prints.size()];
    ktrec::FingerCapture capture;
    if (j2k) {
      capture.image = print;
      if (!ktrec::writeIso2011(capture, ktrec::Compression::J2kLossless, 15, &bytes).ok()) {
        return false;
      }
    } else if (!ktimg::encodePng(print, ktimg::fastPng(500, 500), &bytes).ok()) {
      return false;
    }
    ktimg::PendingFile file;
    const std::string path = folder + "/bare-" + std::to_string(i) + (j2k ? ".fir" : ".png");
    if (!ktimg::writeTemporary(path, bytes.data(), bytes.size(), {}, &file).ok()) return false;
    if (!file.commit().ok()) return false;
  }
  pace->imagesPerSecond = images / seconds(start, Clock::now());
  pace->cpuMicrosPerImage = 1e6 * (threadCpuSeconds() - cpu0) / images;
  return true;
}

Status ktCapture(bool j2k, int count, const std::string& folder, const cpu_set_t& cpus,
                 Pace* pace) {
  std::vector<std::string> args;
  if (j2k) args = {"--format", "iso2011", "--compression", "j2k-lossless"};
  KtCapturePace run;
  const Status status = runKtCapture(kScanners, count, args, folder, cpus, &run);
  pace->imagesPerSecond = run.imagesPerSecond;
  pace->cpuMicrosPerImage = run.cpuMicrosPerImage;
  return status;
}

void j2kThroughput(benchmark::State& state) {
#ifndef KT_BENCH_KT_CAPTURE
  state.SkipWithError("kt-capture is not built (KT_BUILD_TOOLS=OFF)");
  return;
#endif
  const bool quick = options().quick;
  const int rounds = quick ? 1 : 5;
  const int j2kPerScanner = quick ? 4 : 40;
  const int j2kBare = quick ? 8 : 80;
  const int pngPerScanner = quick ? 10 : 100;
  const int pngBare = quick ? 20 : 400;
  int cpuCount = 0;
  const cpu_set_t cpus = benchCpus(&cpuCount);
  const std::vector<ktimg::GrayImage> prints = runPrints();
  char scratch[] = "/tmp/kt-bench-records-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("cannot make a scratch folder");
    return;
  }
  cpu_set_t previous;
  sched_getaffinity(0, sizeof previous, &previous);
  sched_setaffinity(0, sizeof cpus, &cpus);
  std::vector<double> ips[4], cpu[4], j2kRatio, pngRatio;
  std::string why;
  for (auto _ : state) {
    for (int round = 0; round < rounds && why.empty(); ++round) {
      Pace paces[4];
      // 0 bare J2K, 1 kt-capture J2K, 2 bare PNG, 3 kt-capture PNG; each
      // goes first in its turn.
      for (int k = 0; k < 4 && why.empty(); ++k) {
        const int which = (round + k) % 4;
        const bool j2k = which < 2;
        const std::string folder =
            std::string(scratch) + "/" + std::to_string(round) + "-" + std::to_string(which);
        std::filesystem::create_directory(folder);
        if (which % 2 == 0) {
          if (!bareLoop(prints, j2k, folder, j2k ? j2kBare : pngBare, &paces[which])) {
            why = "the bare loop could not write its files";
          }
        } else {
          const Status ran =
              ktCapture(j2k, j2k ? j2kPerScanner : pngPerScanner, folder, cpus, &paces[which]);
          if (!ran.ok()) why = ran.message();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
      if (!why.empty()) break;
      for (int i = 0; i < 4; ++i) {
        ips[i].push_back(paces[i].imagesPerSecond);
        cpu[i].push_back(paces[i].cpuMicrosPerImage);
      }
      j2kRatio.push_back(paces[1].imagesPerSecond / paces[0].imagesPerSecond);
      pngRatio.push_back(paces[3].imagesPerSecond / paces[2].imagesPerSecond);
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
  state.counters["j2k_per_scanner"] = j2kPerScanner;
  state.counters["j2k_bare_images"] = j2kBare;
  state.counters["png_per_scanner"] = pngPerScanner;
  state.counters["png_bare_images"] = pngBare;
  const char* keys[4] = {"j2k_bare", "j2k_many", "png_bare", "png_many"};
  for (int i = 0; i < 4; ++i) {
    state.counters[std::string(keys[i]) + "_ips"] = median(ips[i]);
    state.counters[std::string(keys[i]) + "_cpu_us"] = median(cpu[i]);
  }
  const Spread j = spread(j2kRatio);
  state.counters["j2k_ratio"] = j.median;
  state.counters["j2k_ratio_low"] = j.min;
  state.counters["j2k_ratio_high"] = j.max;
  const Spread p = spread(pngRatio);
  state.counters["png_ratio"] = p.median;
  state.counters["png_ratio_low"] = p.min;
  state.counters["png_ratio_high"] = p.max;
}

}  // namespace

void registerRecordsBenchmarks() {
  benchmark::RegisterBenchmark(names::kQualityCost, qualityCost)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names::kQualityFalseRetakes, falseRetakes)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names::kRecordsThroughput, j2kThroughput)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace kt
