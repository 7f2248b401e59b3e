// scenario.cpp - parsing of scenario strings (see scenario.h).
#include "scenario.h"

#include <cstdio>
#include <set>

#include "common/Status.h"
#include "common/decimal.h"
#include "common/quote.h"
#include "ktsim.h"
#include "render.h"

namespace ktsim {
namespace {

using ktcap::Status;

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t end = s.find(separator, begin);
    parts.push_back(
        trim(s.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// User text in the one-line message: control characters would break the
// line, and a runaway value would drown it.
std::string quote(const std::string& s) { return ktcap::quoteForLine(s, 40); }

using ktcap::parseDecimal;

std::string range(int lo, int hi) {
  return "(" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
}

// Scanner i (from 1) without a given ID gets "KTSIM-" and a 6-digit number;
// numbers whose last 6 characters another ID already ends with are skipped,
// so the plug-in's sensor IDs ("Supr" + last 6 characters) stay distinct.
void fillDefaultIds(std::vector<std::string>* ids, int count) {
  std::set<std::string> tails;
  for (const std::string& id : *ids) {
    if (!id.empty()) tails.insert(id.size() > 6 ? id.substr(id.size() - 6) : id);
  }
  ids->resize(static_cast<size_t>(count));
  int next = 1;
  for (std::string& id : *ids) {
    if (!id.empty()) continue;
    char tail[16];
    do {
      std::snprintf(tail, sizeof tail, "%06d", next++);
    } while (tails.count(tail) != 0);
    tails.insert(tail);
    id = std::string("KTSIM-") + tail;
  }
}

Status parse(const std::string& text, Scenario* s) {
  std::set<std::string> seen;
  int scanners = -1;
  std::vector<std::string> ids;
  for (const std::string& item : split(text, ';')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return Status::error("item " + quote(item) + " is not key=value");
    }
    const std::string key = trim(item.substr(0, eq));
    const std::string value = trim(item.substr(eq + 1));
    if (!seen.insert(key).second) {
      return Status::error("key " + quote(key) + " given twice");
    }
    if (key == "scanners") {
      if (!parseDecimal(value, 0, KTSIM_MAX_SCANNERS, &scanners)) {
        return Status::error("scanners=" + quote(value) + " is not a number in " +
                             range(0, KTSIM_MAX_SCANNERS));
      }
    } else if (key == "ids") {
      if (!value.empty()) ids = split(value, ',');
    } else if (key == "size") {
      const size_t x = value.find_first_of("xX");
      if (x == std::string::npos ||
          !parseDecimal(value.substr(0, x), 1, KTSIM_MAX_IMAGE_SIDE, &s->width) ||
          !parseDecimal(value.substr(x + 1), 1, KTSIM_MAX_IMAGE_SIDE, &s->height)) {
        return Status::error("size=" + quote(value) + " is not WxH with sides in " +
                             range(1, KTSIM_MAX_IMAGE_SIDE));
      }
    } else if (key == "dpi") {
      if (!parseDecimal(value, 50, 5000, &s->resolution)) {
        return Status::error("dpi=" + quote(value) + " is not a number in " + range(50, 5000));
      }
    } else if (key == "auto") {
      if (value == "off" || value == "OFF" || value == "Off") {
        s->autoMode = false;
      } else {
        const size_t slash = value.find('/');
        if (slash == std::string::npos ||
            !parseDecimal(value.substr(0, slash), 0, 3600000, &s->autoOnMs) ||
            !parseDecimal(value.substr(slash + 1), 0, 3600000, &s->autoOffMs)) {
          return Status::error("auto=" + quote(value) + " is not ON/OFF milliseconds or off");
        }
        s->autoMode = true;
      }
    } else if (key == "fingeron_delay_us") {
      if (!parseDecimal(value, 0, 10000000, &s->fingerOnDelayUs)) {
        return Status::error("fingeron_delay_us=" + quote(value) + " is not a number in " +
                             range(0, 10000000));
      }
    } else if (key == "capture_wait_delay_us") {
      if (!parseDecimal(value, 0, 10000000, &s->captureWaitDelayUs)) {
        return Status::error("capture_wait_delay_us=" + quote(value) + " is not a number in " +
                             range(0, 10000000));
      }
    } else if (key == "prints") {
      s->prints = split(value, ',');
      for (std::string& item : s->prints) {
        item = trim(item);
        std::vector<PrintKind> kinds;
        if (!parsePrintKinds(item, &kinds)) {
          return Status::error("prints=" + quote(value) +
                               " is not a list of good, blank, faint, partial, off-centre, "
                               "smudged (\"/\" between turns, \",\" between scanners)");
        }
      }
    } else if (key == "replay") {
      if (value.empty()) {
        return Status::error("replay= needs the folder of a recording");
      }
      s->replayPath = value;
    } else if (key == "replay_speed") {
      if (!parseDecimal(value, 1, 1000, &s->replaySpeed)) {
        return Status::error("replay_speed=" + quote(value) + " is not a number in " +
                             range(1, 1000));
      }
    } else if (key == "socket") {
      if (value.empty()) {
        return Status::error("socket= needs a path");
      }
      s->socketPath = value;
    } else {
      return Status::error("unknown key " + quote(key));
    }
  }
  // A replay brings its own scanners, their images and their fingers.
  if (!s->replayPath.empty()) {
    for (const char* other : {"scanners", "ids", "size", "dpi", "auto", "prints"}) {
      if (seen.count(other) != 0) {
        return Status::error(std::string("replay= does not combine with ") + other + "=");
      }
    }
    s->ids.clear();
    s->autoMode = false;
    return Status();
  }
  if (seen.count("replay_speed") != 0) {
    return Status::error("replay_speed= needs replay=");
  }
  // Without a count, the IDs given say how many scanners there are.
  if (scanners < 0) scanners = ids.empty() ? 2 : static_cast<int>(ids.size());
  if (ids.size() > static_cast<size_t>(scanners) || scanners > KTSIM_MAX_SCANNERS) {
    return Status::error(std::to_string(ids.size()) +
                         " ids for scanners=" + std::to_string(scanners));
  }
  if (s->prints.size() > 1 && s->prints.size() > static_cast<size_t>(scanners)) {
    return Status::error(std::to_string(s->prints.size()) +
                         " prints for scanners=" + std::to_string(scanners));
  }
  const long long pixels = static_cast<long long>(scanners) * s->width * s->height;
  if (pixels > KTSIM_MAX_TOTAL_PIXELS) {
    return Status::error(std::to_string(scanners) + " scanners of " + std::to_string(s->width) +
                         "x" + std::to_string(s->height) + " are " + std::to_string(pixels) +
                         " pixels in all; the simulator takes at most " +
                         std::to_string(KTSIM_MAX_TOTAL_PIXELS) + " (8192x8192)");
  }
  fillDefaultIds(&ids, scanners);
  s->ids = ids;
  return Status();
}

}  // namespace

Status parseScenario(const std::string& text, Scenario* out) {
  Scenario parsed;
  Status status = parse(text, &parsed);
  *out = status.ok() ? parsed : Scenario();
  return status;
}

}  // namespace ktsim
