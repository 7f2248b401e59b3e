// report_records.cpp - benchmark 11 in the written report: the quality
// measure's cost and its false retakes, and kt-capture's lossless JPEG 2000
// records against one bare OpenJPEG loop, beside PNG's pair
// (bench_records.cpp).
#include "benchmarks.h"
#include "report_doc.h"

namespace kt {
namespace bench {

void recordsSummaryRows(Doc& d, const Results& r) {
  const char* cost = names::kQualityCost;
  const double us = r.counter(cost, "quality_us");
  d.row({"11", "quality of one 300x400 print", fixed(us, 0) + " us",
         fixed(r.counter(cost, "png_us"), 0) + " us (its fast PNG encode)",
         fixed(us / r.counter(cost, "png_us"), 2), "<= 2000 us",
         verdict(r.has(cost), us <= kQualityGoalMicros)});
  const char* retakes = names::kQualityFalseRetakes;
  const double falseRetakes = r.counter(retakes, "retakes");
  d.row({"11",
         "false retakes over " + whole(r.counter(retakes, "prints")) +
             " good prints at --min-quality " + whole(r.counter(retakes, "min_quality")),
         whole(falseRetakes), "lowest figure " + whole(r.counter(retakes, "lowest")), "-", "0",
         verdict(r.has(retakes), falseRetakes == 0)});
  const char* name = names::kRecordsThroughput;
  const double ratio = r.counter(name, "j2k_ratio");
  d.row({"11",
         "kt-capture, ISO 2011 records, lossless JPEG 2000, 8 zero-delay scanners, " +
             whole(r.counter(name, "cpus")) + " CPUs",
         whole(r.counter(name, "j2k_many_ips")) + " img/s",
         whole(r.counter(name, "j2k_bare_ips")) + " img/s (bare OpenJPEG loop)", fixed(ratio, 2),
         ">= 3", verdict(r.has(name), ratio >= kRecordsJ2kRatioGoal)});
}

void recordsSection(Doc& d, const Results& r) {
  d.line("## 11. Records and quality");
  d.line();
  const char* cost = names::kQualityCost;
  d.line("The quality measure (`ktq::measureQuality`, kt-capture's own, not NFIQ 2) on the " +
         whole(r.counter(cost, "prints")) +
         " prints of the 8-scanner run (300x400 at 500 dpi), CPU per print on one thread, beside "
         "the fast PNG encode of the same prints, the two alternated pass by pass: " +
         fixed(r.counter(cost, "quality_us"), 0) + " us against " +
         fixed(r.counter(cost, "png_us"), 0) +
         " us. kt-capture measures on each sensor's capture thread, so sensors measure side by "
         "side.");
  d.line();
  const char* retakes = names::kQualityFalseRetakes;
  d.line("Good prints of " + whole(r.counter(retakes, "prints") / 4) +
         " simulated fingers, 4 placements each (" + whole(r.counter(retakes, "prints")) +
         " prints): " + whole(r.counter(retakes, "retakes")) + " below --min-quality " +
         whole(r.counter(retakes, "min_quality")) + " (false retakes), " +
         whole(r.counter(retakes, "flagged")) + " with a flag; lowest figure " +
         whole(r.counter(retakes, "lowest")) + ", mean " + fixed(r.counter(retakes, "mean"), 1) +
         ".");
  d.line();
  const char* name = names::kRecordsThroughput;
  d.line(
      "kt-capture writing ISO/IEC 19794-4:2011 records with lossless JPEG 2000 (`--format "
      "iso2011 --compression j2k-lossless`) from " +
      whole(r.counter(name, "scanners")) + " zero-delay scanners, " +
      whole(r.counter(name, "j2k_per_scanner")) +
      " images each, against one bare loop on one thread that writes the same record with "
      "OpenJPEG at the same settings (one layer, reversible 5/3, one thread per image), then a "
      "temporary file, fsync and rename, " +
      whole(r.counter(name, "j2k_bare_images")) +
      " images; and the same pair for PNG (kt-capture's default files, " +
      whole(r.counter(name, "png_per_scanner")) + " images per scanner; the bare loop " +
      whole(r.counter(name, "png_bare_images")) + "). Every process on the same " +
      whole(r.counter(name, "cpus")) + " CPUs; " + whole(r.counter(name, "rounds")) +
      " rounds, the four runs in a new order in each; the ratios are the medians of the rounds' "
      "own ratios.");
  d.line();
  d.header(
      {"Run", "Images/s", "CPU per image", "Ratio to its bare loop", "Ratios of single rounds"});
  d.row({"bare OpenJPEG loop (one thread)", whole(r.counter(name, "j2k_bare_ips")),
         fixed(r.counter(name, "j2k_bare_cpu_us"), 0) + " us", "-", "-"});
  d.row({"kt-capture, 8 scanners, JPEG 2000 lossless", whole(r.counter(name, "j2k_many_ips")),
         fixed(r.counter(name, "j2k_many_cpu_us"), 0) + " us",
         fixed(r.counter(name, "j2k_ratio"), 2) + " x",
         spread(r, name, "j2k_ratio_low", "j2k_ratio_high", 2)});
  d.row({"bare PNG loop (one thread)", whole(r.counter(name, "png_bare_ips")),
         fixed(r.counter(name, "png_bare_cpu_us"), 0) + " us", "-", "-"});
  d.row({"kt-capture, 8 scanners, PNG", whole(r.counter(name, "png_many_ips")),
         fixed(r.counter(name, "png_many_cpu_us"), 0) + " us",
         fixed(r.counter(name, "png_ratio"), 2) + " x",
         spread(r, name, "png_ratio_low", "png_ratio_high", 2)});
  d.line();
  d.line(
      "The JPEG 2000 encode is most of each record's cost, so kt-capture's writer threads spread "
      "it over the CPUs; PNG's encode is cheap, and its ratio is bound by the fsyncs.");
  d.line();
}

}  // namespace bench
}  // namespace kt
