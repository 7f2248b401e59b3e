// options.h - the command line of kt-capture.
#ifndef KT_TOOLS_OPTIONS_H
#define KT_TOOLS_OPTIONS_H

#include <string>
#include <vector>

#include "common/Status.h"
#include "common/records/finger_capture.h"

namespace ktcap {

struct Options {
  std::string pluginPath;  // empty: the plug-in beside the tool
  std::string vendorPath;  // empty: the simulator beside the tool; "none": do not preload
  std::string scenario;    // simulator scenario; empty: $KTSIM_SCENARIO or the default
  bool scenarioGiven = false;
  std::string recordDir;  // --record: record the SDK's calls into this folder
  std::string replayDir;  // --replay: the simulated SDK plays this recording
  std::string outDir = "captures";
  int count = 3;  // images per sensor
  bool countGiven = false;
  double timeLimit = 30.0;  // seconds
  bool timeLimitGiven = false;
  bool list = false;
  bool interactive = false;  // keys place and lift the simulated fingers
  std::string serve;         // --serve's [ADDR:]PORT: the live view in the browser
  bool serveGiven = false;
  bool quiet = false;
  bool check = false;  // --check: the setup check instead of a capture run
  // What each capture is written as.
  ktrec::RecordFormat format = ktrec::RecordFormat::Png;
  ktrec::Compression compression = ktrec::Compression::Png;
  bool compressionGiven = false;
  double ratio = 15.0;  // --ratio: lossy JPEG 2000's, raw size to coded size
  bool ratioGiven = false;
  int finger = 0;  // --finger: position 0 (unknown) to 10
  ktrec::Impression impression = ktrec::Impression::LivePlain;
  // --min-quality Q (-1: none) and --retake N: a poor image is taken again,
  // at most N times for one image.
  int minQuality = -1;
  int retakes = 1;
  bool retakesGiven = false;
  // --verify: check these records instead of capturing.
  bool verify = false;
  std::vector<std::string> verifyFiles;
  bool version = false;
  bool help = false;
};

// Largest --count: file names carry a three-digit sequence number.
constexpr int kMaxCount = 999;

// Parses argv into *options. An error holds a one-line message (without the
// program name).
Status parseOptions(int argc, char** argv, Options* options);

// The text printed by --help.
const char* usageText();

}  // namespace ktcap

#endif  // KT_TOOLS_OPTIONS_H
