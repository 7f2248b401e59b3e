// scenario.cpp - parsing of scenario strings (see scenario.h).
#include "scenario.h"

#include <cstdio>
#include <set>

#include "common/decimal.h"
#include "common/quote.h"
#include "ktsim.h"

namespace ktsim {
namespace {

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

// Plain decimal digits only, within [lo, hi].
bool parseInt(const std::string& text, int lo, int hi, int* out) {
  return ktcap::parseDecimal(text, lo, hi, out);
}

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

bool parse(const std::string& text, Scenario* s, std::string* problem) {
  std::set<std::string> seen;
  int scanners = -1;
  std::vector<std::string> ids;
  for (const std::string& item : split(text, ';')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      *problem = "item " + quote(item) + " is not key=value";
      return false;
    }
    const std::string key = trim(item.substr(0, eq));
    const std::string value = trim(item.substr(eq + 1));
    if (!seen.insert(key).second) {
      *problem = "key " + quote(key) + " given twice";
      return false;
    }
    if (key == "scanners") {
      if (!parseInt(value, 0, KTSIM_MAX_SCANNERS, &scanners)) {
        *problem =
            "scanners=" + quote(value) + " is not a number in " + range(0, KTSIM_MAX_SCANNERS);
        return false;
      }
    } else if (key == "ids") {
      if (!value.empty()) ids = split(value, ',');
    } else if (key == "size") {
      const size_t x = value.find_first_of("xX");
      if (x == std::string::npos ||
          !parseInt(value.substr(0, x), 1, KTSIM_MAX_IMAGE_SIDE, &s->width) ||
          !parseInt(value.substr(x + 1), 1, KTSIM_MAX_IMAGE_SIDE, &s->height)) {
        *problem =
            "size=" + quote(value) + " is not WxH with sides in " + range(1, KTSIM_MAX_IMAGE_SIDE);
        return false;
      }
    } else if (key == "dpi") {
      if (!parseInt(value, 50, 5000, &s->resolution)) {
        *problem = "dpi=" + quote(value) + " is not a number in " + range(50, 5000);
        return false;
      }
    } else if (key == "auto") {
      if (value == "off" || value == "OFF" || value == "Off") {
        s->autoMode = false;
      } else {
        const size_t slash = value.find('/');
        if (slash == std::string::npos ||
            !parseInt(value.substr(0, slash), 0, 3600000, &s->autoOnMs) ||
            !parseInt(value.substr(slash + 1), 0, 3600000, &s->autoOffMs)) {
          *problem = "auto=" + quote(value) + " is not ON/OFF milliseconds or off";
          return false;
        }
        s->autoMode = true;
      }
    } else if (key == "fingeron_delay_us") {
      if (!parseInt(value, 0, 10000000, &s->fingerOnDelayUs)) {
        *problem =
            "fingeron_delay_us=" + quote(value) + " is not a number in " + range(0, 10000000);
        return false;
      }
    } else if (key == "capture_wait_delay_us") {
      if (!parseInt(value, 0, 10000000, &s->captureWaitDelayUs)) {
        *problem =
            "capture_wait_delay_us=" + quote(value) + " is not a number in " + range(0, 10000000);
        return false;
      }
    } else if (key == "replay") {
      if (value.empty()) {
        *problem = "replay= needs the folder of a recording";
        return false;
      }
      s->replayPath = value;
    } else if (key == "replay_speed") {
      if (!parseInt(value, 1, 1000, &s->replaySpeed)) {
        *problem = "replay_speed=" + quote(value) + " is not a number in " + range(1, 1000);
        return false;
      }
    } else if (key == "socket") {
      if (value.empty()) {
        *problem = "socket= needs a path";
        return false;
      }
      s->socketPath = value;
    } else {
      *problem = "unknown key " + quote(key);
      return false;
    }
  }
  // A replay brings its own scanners, their images and their fingers.
  if (!s->replayPath.empty()) {
    for (const char* other : {"scanners", "ids", "size", "dpi", "auto"}) {
      if (seen.count(other) != 0) {
        *problem = std::string("replay= does not combine with ") + other + "=";
        return false;
      }
    }
    s->ids.clear();
    s->autoMode = false;
    return true;
  }
  if (seen.count("replay_speed") != 0) {
    *problem = "replay_speed= needs replay=";
    return false;
  }
  // Without a count, the IDs given say how many scanners there are.
  if (scanners < 0) scanners = ids.empty() ? 2 : static_cast<int>(ids.size());
  if (ids.size() > static_cast<size_t>(scanners) || scanners > KTSIM_MAX_SCANNERS) {
    *problem = std::to_string(ids.size()) + " ids for scanners=" + std::to_string(scanners);
    return false;
  }
  fillDefaultIds(&ids, scanners);
  s->ids = ids;
  return true;
}

}  // namespace

bool parseScenario(const std::string& text, Scenario* out, std::string* problem) {
  Scenario parsed;
  if (!parse(text, &parsed, problem)) {
    *out = Scenario();
    return false;
  }
  *out = parsed;
  return true;
}

}  // namespace ktsim
