#include "session/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/decimal.h"
#include "common/records/j2k_codec.h"

namespace ktcap {

namespace {

bool parseSeconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  // Accepts decimal notation only: no hex floats, no "inf" or "nan".
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  if (!std::isfinite(value) || value <= 0.0 || value > 86400.0) return false;
  *out = value;
  return true;
}

}  // namespace

// --record needs an SDK file to put the recorder in front of; --replay is
// the simulated SDK with a scenario of its own.
Status checkRecordAndReplay(Options* options) {
  if (!options->recordDir.empty() && options->vendorPath == "none") {
    return Status::error(
        "--record needs the SDK's file (--vendor PATH, or the simulated SDK by default)");
  }
  if (options->replayDir.empty()) return Status();
  const char* clash = options->scenarioGiven         ? "--scenario"
                      : !options->vendorPath.empty() ? "--vendor"
                      : options->interactive         ? "--interactive"
                                                     : nullptr;
  if (clash != nullptr) {
    return Status::error(std::string("--replay and ") + clash + " do not go together");
  }
  if (options->replayDir.find(';') != std::string::npos) {
    return Status::error("--replay: the folder's name must not hold ';'");
  }
  // Said here: the simulator would only reject the scenario it makes.
  std::error_code error;
  const std::filesystem::file_status info =
      std::filesystem::status(std::filesystem::u8path(options->replayDir), error);
  const bool found = info.type() != std::filesystem::file_type::not_found && !error;
  if (!found || info.type() != std::filesystem::file_type::directory) {
    const std::string why = found ? "it is not a folder"
                            : info.type() == std::filesystem::file_type::not_found
                                ? "there is no such folder"
                                : error.message();
    return Status::error("--replay: no recording in '" + options->replayDir + "': " + why);
  }
  options->scenario = "replay=" + options->replayDir;
  options->scenarioGiven = true;
  return Status();
}

Status parseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;  // after "--" every word is an argument
  // The words that are no option: --verify's files, anywhere on the line;
  // without --verify the first is refused.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      arguments.push_back(arg);
      continue;
    }
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInlineValue = true;
      }
    }
    const bool takesValue =
        arg == "--plugin" || arg == "--vendor" || arg == "--scenario" || arg == "--out" ||
        arg == "--count" || arg == "--time-limit" || arg == "--serve" || arg == "--record" ||
        arg == "--replay" || arg == "--format" || arg == "--compression" || arg == "--ratio" ||
        arg == "--finger" || arg == "--impression" || arg == "--min-quality" || arg == "--retake";
    const bool isFlag = arg == "--list" || arg == "--interactive" || arg == "--quiet" ||
                        arg == "--check" || arg == "--version" || arg == "--help" || arg == "-h" ||
                        arg == "--verify";
    if (!takesValue && !isFlag) {
      return Status::error("unknown option '" + arg + "' (see --help)");
    }
    if (isFlag) {
      if (hasInlineValue) {
        return Status::error(arg + " takes no value");
      }
      if (arg == "--list") options->list = true;
      if (arg == "--interactive") options->interactive = true;
      if (arg == "--quiet") options->quiet = true;
      if (arg == "--check") options->check = true;
      if (arg == "--verify") options->verify = true;
      if (arg == "--version") options->version = true;
      if (arg == "--help" || arg == "-h") options->help = true;
      continue;
    }
    if (!hasInlineValue) {
      if (i + 1 >= argc) {
        return Status::error(arg + " needs a value (see --help)");
      }
      value = argv[++i];
    }
    if (arg == "--format") {
      if (!ktrec::parseFormat(value, &options->format)) {
        return Status::error("--format '" + value +
                             "' is none of png, iso2005, iso2011, ansi-nist");
      }
    } else if (arg == "--compression") {
      if (!ktrec::parseCompression(value, &options->compression)) {
        return Status::error("--compression '" + value +
                             "' is none of none, png, j2k-lossless, j2k");
      }
      options->compressionGiven = true;
    } else if (arg == "--ratio") {
      int ratio = 0;
      if (!parseDecimal(value, 2, 200, &ratio)) {
        return Status::error("--ratio '" + value + "' is not a whole number from 2 to 200");
      }
      options->ratio = ratio;
      options->ratioGiven = true;
    } else if (arg == "--finger") {
      if (!parseDecimal(value, 0, ktrec::kMaxFingerPosition, &options->finger)) {
        return Status::error("--finger '" + value +
                             "' is not a finger position from 0 (unknown) to 10");
      }
    } else if (arg == "--impression") {
      if (!ktrec::parseImpression(value, &options->impression)) {
        return Status::error("--impression '" + value +
                             "' is none of live-plain, live-rolled, nonlive-plain, "
                             "nonlive-rolled, live-swipe");
      }
    } else if (arg == "--min-quality") {
      if (!parseDecimal(value, 0, 100, &options->minQuality)) {
        return Status::error("--min-quality '" + value + "' is not a whole number from 0 to 100");
      }
    } else if (arg == "--retake") {
      if (!parseDecimal(value, 0, 99, &options->retakes)) {
        return Status::error("--retake '" + value + "' is not a whole number from 0 to 99");
      }
      options->retakesGiven = true;
    } else if (arg == "--count") {
      if (!parseDecimal(value, 1, kMaxCount, &options->count)) {
        return Status::error("--count '" + value + "' is not a whole number from 1 to " +
                             std::to_string(kMaxCount));
      }
      options->countGiven = true;
    } else if (arg == "--time-limit") {
      if (!parseSeconds(value, &options->timeLimit)) {
        return Status::error("--time-limit '" + value +
                             "' is not a number of seconds above 0 (at most 86400)");
      }
      options->timeLimitGiven = true;
    } else if (value.empty()) {
      return Status::error(arg + " needs a non-empty value");
    } else if (arg == "--plugin") {
      options->pluginPath = value;
    } else if (arg == "--vendor") {
      options->vendorPath = value;
    } else if (arg == "--scenario") {
      options->scenario = value;
      options->scenarioGiven = true;
    } else if (arg == "--out") {
      options->outDir = value;
    } else if (arg == "--serve") {
      options->serve = value;
      options->serveGiven = true;
    } else if (arg == "--record") {
      options->recordDir = value;
    } else if (arg == "--replay") {
      options->replayDir = value;
    }
  }
  if (!options->help) {
    Status checked = checkRecordAndReplay(options);
    if (!checked.ok()) return checked;
  }
  if (options->verify) {
    options->verifyFiles = arguments;
  } else if (!arguments.empty()) {
    return Status::error("unexpected argument '" + arguments.front() + "' (see --help)");
  }
  if (options->help) return Status();
  if (options->verify) {
    if (options->verifyFiles.empty()) return Status::error("--verify needs at least one FILE");
    if (options->check || options->list || options->interactive || options->serveGiven) {
      return Status::error("--verify checks files and goes with no capture option");
    }
  }
  if (options->format == ktrec::RecordFormat::Png) {
    if (options->compressionGiven && options->compression != ktrec::Compression::Png) {
      return Status::error(std::string("--compression ") +
                           ktrec::compressionName(options->compression) +
                           " needs a record: --format iso2005, iso2011 or ansi-nist");
    }
  } else if (!options->compressionGiven) {
    // Lossless JPEG 2000, or PNG in a build without JPEG 2000.
    options->compression =
        ktrec::j2kAvailable() ? ktrec::Compression::J2kLossless : ktrec::Compression::Png;
  } else if (!ktrec::j2kAvailable() && (options->compression == ktrec::Compression::J2k ||
                                        options->compression == ktrec::Compression::J2kLossless)) {
    return Status::error(std::string("--compression ") +
                         ktrec::compressionName(options->compression) +
                         ": JPEG 2000 is not in this build (no OpenJPEG); none and png are");
  }
  if (options->ratioGiven && options->compression != ktrec::Compression::J2k) {
    return Status::error("--ratio is the rate of --compression j2k");
  }
  if (options->retakesGiven && options->minQuality < 0) {
    return Status::error("--retake needs --min-quality");
  }
  if (options->serveGiven && options->list && !options->help) {
    return Status::error("--serve and --list do not go together");
  }
  if (options->check && !options->help && (options->list || options->interactive)) {
    return Status::error(std::string("--check and ") +
                         (options->list ? "--list" : "--interactive") + " do not go together");
  }
  if (options->interactive && !options->help) {
    // The keys work the simulated SDK's fingers, and a person reads the events.
    if (options->list) {
      return Status::error("--interactive and --list do not go together");
    }
    if (options->quiet) {
      return Status::error("--interactive and --quiet do not go together");
    }
    if (options->vendorPath == "none") {
      return Status::error("--interactive needs the simulated SDK, and --vendor none loads no SDK");
    }
  }
  return Status();
}

const char* usageText() {
  return R"(Usage: kt-capture [OPTION]... [--]
       kt-capture --verify FILE...
Captures fingerprint images from every attached scanner through the Suprema
capture plug-in, writes each as a PNG file and ends with a contact sheet.

  --plugin PATH      the plug-in to load (default: libKtCaptureSuprema.so
                     built or installed beside this tool)
  --vendor PATH      the scanner SDK library to load before the plug-in
                     (default: the simulated SDK beside this tool);
                     "none": load nothing, the plug-in then finds
                     UFScannerC.dll by the loader's rules (LD_LIBRARY_PATH,
                     the ldconfig cache, the default folders)
  --scenario TEXT    scenario of the simulated SDK (default: $KTSIM_SCENARIO,
                     else two 300x400 scanners at 500 dpi with a finger every
                     0.6 s)
  --record DIR       record every call to the scanner SDK (the one --vendor
                     names, or the simulated SDK) into DIR, a new folder,
                     owner-only: it holds fingerprints
  --replay DIR       play the recording in DIR back on the simulated SDK
  --out DIR          folder for the images (default: ./captures)
  --count N          images per sensor, 1 to 999 (default: 3)
  --time-limit SEC   give up after this many seconds (default: 30)
  --list             print the sensors that arrive within a second, then exit
  --interactive      place and lift the simulated fingers with keys and watch
                     the captures as they happen (simulated SDK only); no
                     image or time limit unless --count or --time-limit is
                     given; default scenario: two 300x400 scanners at 500 dpi,
                     fingers by hand
  --serve [ADDR:]PORT  also serve a live view of the run in the browser, at
                     the URL in DIR/live-view.url (owner-only: it holds the
                     run's access token), also printed as "live view: URL"
                     on a terminal; PORT 0 takes a free one; ADDR defaults
                     to 127.0.0.1. Runs until Ctrl-C or SIGTERM unless
                     --time-limit is given; --count then limits only the
                     files written. Default scenario: as --interactive
  --format FORMAT    what each capture is written as: png (default),
                     iso2005 or iso2011 (an ISO/IEC 19794-4 finger image
                     record, .fir), ansi-nist (an ANSI/NIST-ITL 1-2011
                     transaction, Type-1 and Type-14, .an2)
  --compression C    the image in a record: none, png, j2k-lossless
                     (default), j2k (lossy JPEG 2000 at --ratio)
  --ratio R          lossy JPEG 2000's ratio, 2 to 200 (default: 15)
  --finger N         finger position in the records, 0 (unknown, default)
                     to 10 (1 right thumb ... 6 left thumb ... 10 left little)
  --impression TYPE  live-plain (default), live-rolled, nonlive-plain,
                     nonlive-rolled, live-swipe
  --min-quality Q    an image whose quality (0 to 100, kt-capture's own
                     measure) is below Q is not written: the next placement
                     is taken instead, with a "retake" line that says why
  --retake N         at most N retakes per image (default: 1); the last
                     placement is then written whatever its quality
  --verify FILE...   read records back and check them field by field: one
                     line per fault, exit 1 if any
  --check            check the setup instead, one line per item (ok, warn or
                     fail, with the fix): the plug-in, which UFScannerC.dll
                     its open by name finds and why, the USB devices of
                     vendor 16d1 and their access, the udev rule, then
                     initialize, the first look at the scanners, the
                     sensors and finalize through the plug-in
  --quiet            print nothing but errors
  --version          print the version
  --help             print this help

Keys with --interactive (one key per line when stdin is not a terminal):
  1-9 choose a scanner (in the order the sensors arrived), f or space place
  or lift the finger on it, l list the sensors, ? or h this help, q quit
  (stop, write the contact sheet and the summary, exit 0; so does the end
  of the input).

Images are written as DIR/<sensor ID>-<NNN>.png (8-bit gray, resolution in
the pHYs chunk), or .fir or .an2 with --format, each one atomically;
DIR/contact-sheet.png shows them all.

Exit status:
  0    every sensor seen has its images (--list: at least one sensor;
       --interactive: also q, or the end of the input)
       (--check: nothing failed, a capture could start)
  1    an error, or no image (no sensor) before the time limit (--check:
       an item failed; --verify: a file has a fault)
  2    a bad command line: an unknown option, a bad value, a scenario the
       simulated SDK rejects, or --interactive with an SDK that is not the
       simulated one
  3    the time limit came first, but some images were written
  130  interrupted by SIGINT, 143 by SIGTERM (files written so far are kept)
)";
}

}  // namespace ktcap
