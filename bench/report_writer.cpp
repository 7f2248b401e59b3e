// report_writer.cpp - benchmark 10 in the written report: kt-capture's image
// writer against one bare write loop, and the PNG settings' size and time
// (bench_writer.cpp).
#include "benchmarks.h"
#include "report_doc.h"

namespace kt {
namespace bench {

void writerSummaryRows(Doc& d, const Results& r) {
  const char* name = names::kWriterThroughput;
  const double many = r.counter(name, "many_ratio");
  const double one = r.counter(name, "one_ratio");
  const std::string cpus = whole(r.counter(name, "cpus")) + " CPUs";
  d.row({"10", "kt-capture, 8 zero-delay scanners, " + cpus,
         whole(r.counter(name, "many_ips")) + " img/s",
         whole(r.counter(name, "bare_ips")) + " img/s (bare loop: encode, fsync, rename)",
         fixed(many, 2), ">= 1.5", verdict(r.has(name), many >= kWriterManyRatioGoal)});
  d.row({"10", "kt-capture, 1 zero-delay scanner, time per image, " + cpus,
         fixed(1e6 / r.counter(name, "one_ips"), 0) + " us",
         fixed(1e6 / r.counter(name, "bare_ips"), 0) + " us (bare loop)", fixed(one, 2), "<= 1.1",
         verdict(r.has(name), one <= kWriterOneRatioGoal)});
}

void writerSection(Doc& d, const Results& r) {
  const char* name = names::kWriterThroughput;
  d.line("## 10. kt-capture's image writer");
  d.line();
  d.line(
      "kt-capture itself, a child process started as a user starts it (`kt-capture --scenario "
      "\"scanners=N;size=300x400;dpi=500;auto=0/0\" --count C --out DIR`). Its images per second "
      "are over its own summary's time from the first plug to the last image file in place; the "
      "whole run, from the process's start to its end (loading, initialize, the contact sheet "
      "of every image, which is large at these counts), is shown beside it. Its "
      "physical limit is one bare loop on one thread of this process that does what every "
      "capture file needs and nothing more: encode a simulator print with libpng at level 1, the "
      "Sub filter and Z_RLE (kt-capture's settings), write it to a temporary file, fsync it and "
      "rename it into place. Every process runs on the same " +
      whole(r.counter(name, "cpus")) +
      " CPUs (the first this process may use, as `taskset -c 0-3`). " +
      whole(r.counter(name, "rounds")) +
      " rounds, the three runs in a new order in each; the ratios are the medians of the "
      "rounds' own ratios. With 8 scanners: " +
      whole(r.counter(name, "scanners")) + " x " + whole(r.counter(name, "per_scanner")) +
      " images; with one: " + whole(r.counter(name, "single_images")) +
      "; the bare loop: " + whole(r.counter(name, "bare_images")) +
      ". CPU is every thread's of the process (plug-in, simulator, writer threads) per image.");
  d.line();
  d.header({"Run", "Images/s", "Whole run (img/s)", "CPU per image", "Ratio to the bare loop",
            "Ratios of single rounds"});
  d.row({"bare loop (one thread)", whole(r.counter(name, "bare_ips")), "-",
         fixed(r.counter(name, "bare_cpu_us"), 0) + " us", "-", "-"});
  d.row({"kt-capture, 8 scanners", whole(r.counter(name, "many_ips")),
         whole(r.counter(name, "many_whole_ips")), fixed(r.counter(name, "many_cpu_us"), 0) + " us",
         fixed(r.counter(name, "many_ratio"), 2) + " x the images/s",
         spread(r, name, "many_ratio_low", "many_ratio_high", 2)});
  d.row({"kt-capture, 1 scanner", whole(r.counter(name, "one_ips")),
         whole(r.counter(name, "one_whole_ips")), fixed(r.counter(name, "one_cpu_us"), 0) + " us",
         fixed(r.counter(name, "one_ratio"), 2) + " x the time per image",
         spread(r, name, "one_ratio_low", "one_ratio_high", 2)});
  d.line();
  d.line(
      "kt-capture encodes and writes on a pool of threads (two per CPU it may use, at most 8); "
      "the main thread renames each file into place in capture order and fsyncs the folder once "
      "per batch of renames, so every file is still complete or absent. The bare loop pays one "
      "fsync per file on one core; kt-capture's threads wait for their fsyncs side by side.");
  d.line();

  const char* sizes = names::kWriterSettings;
  d.line("### PNG settings on the simulator's prints");
  d.line();
  d.line("The " + whole(r.counter(sizes, "prints")) +
         " prints of kt-capture's 8-scanner run (300x400, every scanner's placements), each "
         "encoded into memory on one thread; bytes and CPU per print, the median of the passes.");
  d.line();
  d.header({"Setting", "Bytes per print", "Size against libpng's defaults", "CPU per print"});
  const double base = r.counter(sizes, "default_bytes");
  const struct {
    const char* key;
    const char* label;
  } rows[] = {{"default", "libpng's defaults: level 6, adaptive filters"},
              {"fast", "level 1, Sub, Z_RLE (kt-capture, `ktimg::fastPng`)"},
              {"up_rle", "level 1, Up, Z_RLE"},
              {"sub", "level 1, Sub, default strategy"},
              {"up", "level 1, Up, default strategy"},
              {"stored", "level 0, stored (`ktimg::storedPng`)"}};
  for (const auto& row : rows) {
    const std::string k = row.key;
    const double bytes = r.counter(sizes, k + "_bytes");
    d.row({row.label, whole(bytes), fixed(100.0 * (bytes / base - 1.0), 1) + " %",
           fixed(r.counter(sizes, k + "_us"), 0) + " us"});
  }
  d.line();
}

}  // namespace bench
}  // namespace kt
