// report_recording.cpp - benchmark 9 in the written report: the CPU that the
// recording SDK adds per captured image (bench_recording.cpp).
#include "benchmarks.h"
#include "report_doc.h"

namespace kt {
namespace bench {

void recordingSummaryRows(Doc& d, const Results& r) {
  const char* name = names::kRecordingCost;
  for (const char* host : {"png", "copy"}) {
    const std::string h = host;
    const double ratio = r.counter(name, h + "_ratio");
    const bool png = h == "png";
    d.row({"9",
           png ? "CPU per image with the recording SDK, kt-capture's session (writes a PNG)"
               : "CPU per image with the recording SDK, a host that only copies the image",
           fixed(r.counter(name, h + "_recorded_us"), 0) + " us",
           fixed(r.counter(name, h + "_plain_us"), 0) + " us (no recorder)", fixed(ratio, 3),
           png ? "<= 1.10" : "<= 1.15",
           verdict(r.has(name), ratio <= (png ? kRecordingRatioGoal : kRecordingCopyRatioGoal))});
  }
}

void recordingSection(Doc& d, const Results& r) {
  const char* name = names::kRecordingCost;
  d.line("## 9. The recording SDK's cost per captured image");
  d.line();
  d.line(
      "`kt-bench-recording-session`, a process of its own (this one holds the simulator under "
      "the SDK's soname): rounds alternate between the simulator alone and the recording SDK in "
      "front of it (`KTREC_TARGET`, `KTREC_DIR` in a scratch folder), each a whole session "
      "through the shipped plug-in: load the SDK, initialize, one 300x400 scanner with a finger "
      "every 30 ms (on for 20 ms, each `UFS_IsFingerOn` taking 1 ms, as hardware paces), " +
      whole(r.counter(name, "images")) +
      " images, stop, finalize, unload (the recorder writes out its queue). The process's CPU "
      "time over all of it, every thread's, divided by the images; the medians of " +
      whole(r.counter(name, "rounds")) +
      " rounds each. Two hosts: kt-capture's kind, which writes every image as a PNG with "
      "libpng's defaults (into memory), and a bare host that only copies each image. The "
      "recorder's share per image is about the same for both: one calls.jsonl line per call "
      "(about 25 per image, most of them the finger polls), made and written by the journal's "
      "thread in batches of 20 ms, and the image's bytes as they are, one file with one "
      "write() (recording format 2; format 1 wrote a PNG of stored blocks, whose two checksums "
      "alone cost some 50 us at 300x400, and added 1.67x to the bare host).");
  d.line();
  d.header({"Host", "Without recorder", "With recorder", "Added", "Ratio"});
  for (const char* host : {"png", "copy"}) {
    const std::string h = host;
    const double plain = r.counter(name, h + "_plain_us");
    const double recorded = r.counter(name, h + "_recorded_us");
    d.row({h == "png" ? "writes a PNG (kt-capture)" : "copies the image", fixed(plain, 0) + " us",
           fixed(recorded, 0) + " us", fixed(recorded - plain, 0) + " us",
           fixed(r.counter(name, h + "_ratio"), 3)});
  }
  d.line();
}

}  // namespace bench
}  // namespace kt
