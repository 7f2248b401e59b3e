// commands.cpp - the control socket's commands (see commands.h; the grammar
// is in sdk/sim/README.md). Commands act through the same ktsim_* functions that
// tests call, so the socket can do nothing the control API cannot.
#include "commands.h"

#include <algorithm>
#include <cstring>

#include "common/decimal.h"
#include "common/image/png_codec.h"
#include "common/quote.h"
#include "ktsim.h"
#include "sim_view.h"

namespace ktsim {
namespace {

constexpr size_t kMaxIdLength = 128;
constexpr int kDefaultWidth = 300;
constexpr int kDefaultHeight = 400;
constexpr int kDefaultResolution = 500;
constexpr int kMinResolution = 50;
constexpr int kMaxResolution = 5000;
constexpr int kDefaultAutoOnMs = 500;
constexpr int kDefaultAutoOffMs = 300;
constexpr int kMaxAutoMs = 3600000;
constexpr int kMaxDelayUs = 10000000;
constexpr int kMaxCallNumber = 999999999;

const char* const kCommandList =
    "attach detach finger prints feed feed-raw fail throw clear-failures delay auto list captures "
    "reset "
    "help";

struct Token {
  std::string text;
  size_t end;  // offset just past the token in the line
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<Token> tokenize(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) break;
    const size_t begin = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    tokens.push_back({line.substr(begin, i - begin), i});
  }
  return tokens;
}

// Control characters other than tab; bytes from 0x80 up pass (UTF-8 paths).
bool hasControlCharacter(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// User text in a reply, so that a reply stays one short line.
std::string quote(const std::string& s, size_t limit = 64) { return ktcap::quoteForLine(s, limit); }

using ktcap::parseDecimal;

// A call number of `fail` and `throw`: plain digits from lo to kMaxCallNumber.
bool parseCallNumber(const std::string& text, int lo, long* out) {
  int value = 0;
  if (!parseDecimal(text, lo, kMaxCallNumber, &value)) return false;
  *out = value;
  return true;
}

// An int with an optional minus sign: the return code of an injected failure.
bool parseCode(const std::string& text, int* out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 10) return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < -2147483648LL || value > 2147483647LL) return false;
  *out = static_cast<int>(value);
  return true;
}

bool parseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos &&
         parseDecimal(text.substr(0, x), 1, KTSIM_MAX_IMAGE_SIDE, width) &&
         parseDecimal(text.substr(x + 1), 1, KTSIM_MAX_IMAGE_SIDE, height);
}

bool validId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdLength && std::all_of(id.begin(), id.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F;
  });
}

// "UFS_CaptureSingleImage" or "CaptureSingleImage".
int parseEntry(const std::string& text) {
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) {
    const std::string name = ktsim_entry_name(e);
    if (text == name || text == name.substr(4)) return e;
  }
  return -1;
}

std::string error(const std::string& reason) { return "error: " + reason; }

std::string noScanner(const std::string& id) { return error("no scanner " + quote(id)); }

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string autoText(const SimView& view) {
  if (!view.autoMode) return "auto=off";
  return "auto=" + std::to_string(view.autoOnMs) + "/" + std::to_string(view.autoOffMs);
}

using Args = std::vector<Token>;  // the command's own token first

std::string attachCommand(const Args& a) {
  if (a.size() < 2 || a.size() > 4) return error("usage: attach ID [WxH] [DPI]");
  const std::string& id = a[1].text;
  if (!validId(id)) {
    return error("scanner ID " + quote(id) + " must be 1 to 128 printable characters");
  }
  int width = kDefaultWidth, height = kDefaultHeight, resolution = kDefaultResolution;
  if (a.size() > 2 && !parseSize(a[2].text, &width, &height)) {
    return error("size " + quote(a[2].text) + " is not WxH with sides 1 to 8192");
  }
  if (a.size() > 3 && !parseDecimal(a[3].text, kMinResolution, kMaxResolution, &resolution)) {
    return error("resolution " + quote(a[3].text) + " is not a number from 50 to 5000");
  }
  if (ktsim_find(id.c_str()) != nullptr) return error("scanner " + quote(id) + " is attached");
  if (ktsim_scanner_count() >= KTSIM_MAX_SCANNERS) {
    return error("too many scanners (limit " + std::to_string(KTSIM_MAX_SCANNERS) + ")");
  }
  if (ktsim_attach(id.c_str(), width, height, resolution) == nullptr) {
    return error("the attached scanners would be over " + std::to_string(KTSIM_MAX_TOTAL_PIXELS) +
                 " pixels in all (8192x8192)");
  }
  return "ok " + id + " " + sizeText(width, height) + "@" + std::to_string(resolution);
}

std::string detachCommand(const Args& a) {
  if (a.size() != 2) return error("usage: detach ID");
  if (ktsim_detach(ktsim_find(a[1].text.c_str())) != 0) return noScanner(a[1].text);
  return "ok " + a[1].text;
}

std::string fingerCommand(const Args& a) {
  if (a.size() != 3 || (a[2].text != "on" && a[2].text != "off")) {
    return error("usage: finger ID on|off");
  }
  const bool on = a[2].text == "on";
  if (ktsim_set_finger(ktsim_find(a[1].text.c_str()), on ? 1 : 0) != 0) {
    return noScanner(a[1].text);
  }
  std::string reply = "ok " + a[1].text + " finger=" + a[2].text;
  if (snapshot().autoMode) reply += " (automatic mode is on; this applies once it is off)";
  return reply;
}

std::string printsCommand(const Args& a) {
  if (a.size() != 3) {
    return error(
        "usage: prints ID KIND[/KIND...] (good, blank, faint, partial, off-centre, smudged)");
  }
  KtSimHandle handle = ktsim_find(a[1].text.c_str());
  if (handle == nullptr) return noScanner(a[1].text);
  if (ktsim_set_prints(handle, a[2].text.c_str()) != 0) {
    return error("prints " + quote(a[2].text) +
                 " is not a list of good, blank, faint, partial, off-centre, smudged");
  }
  return "ok " + a[1].text + " prints=" + a[2].text;
}

// The path is the rest of the line after the ID and the blanks after it.
std::string feedCommand(const std::string& line, const Args& a) {
  if (a.size() < 3) return error("usage: feed ID PATH");
  const std::string& id = a[1].text;
  size_t start = a[1].end;
  while (start < line.size() && isBlank(line[start])) ++start;
  const std::string path = line.substr(start);
  if (ktsim_find(id.c_str()) == nullptr) return noScanner(id);
  ktimg::GrayImage image;
  const ktcap::Status read = ktimg::readPngFile(path, KTSIM_MAX_IMAGE_SIDE, &image);
  if (!read.ok()) return error("cannot feed " + quote(path, 200) + ": " + read.message());
  if (ktsim_feed_image(ktsim_find(id.c_str()), image.pixels.data(), image.width, image.height) !=
      0) {
    return noScanner(id);
  }
  return "ok " + id + " " + sizeText(image.width, image.height);
}

std::string feedRawCommand(const std::string& line, const Args& a, ByteSource* payload) {
  const long size = payloadSize(line);
  if (size <= 0) return error("usage: feed-raw ID W H (W and H 1 to 8192), then W*H bytes");
  // The payload is read first, whatever else is wrong, so that the bytes
  // after it are read as commands again.
  std::vector<unsigned char> pixels;
  unsigned char chunk[65536];
  while (pixels.size() < static_cast<size_t>(size)) {
    const size_t want = std::min(sizeof chunk, static_cast<size_t>(size) - pixels.size());
    const size_t got = payload != nullptr ? payload->read(chunk, want) : 0;
    pixels.insert(pixels.end(), chunk, chunk + got);
    if (got < want) {
      return error("raw image ended after " + std::to_string(pixels.size()) + " of " +
                   std::to_string(size) + " bytes");
    }
  }
  const std::string& id = a[1].text;
  const int width = std::stoi(a[2].text), height = std::stoi(a[3].text);
  if (ktsim_feed_image(ktsim_find(id.c_str()), pixels.data(), width, height) != 0) {
    return noScanner(id);
  }
  return "ok " + id + " " + sizeText(width, height);
}

// FROM is a call number counted since the last reset, or +N: the Nth call
// from now (+1 is the next call). COUNT is a number of calls or "all".
std::string failCommand(const Args& a, bool raise) {
  const char* usage = raise ? "usage: throw ENTRY FROM COUNT" : "usage: fail ENTRY FROM COUNT CODE";
  if (a.size() != (raise ? 4u : 5u)) return error(usage);
  const int entry = parseEntry(a[1].text);
  if (entry < 0) return error("unknown entry point " + quote(a[1].text));
  const std::string& fromText = a[2].text;
  const bool relative = !fromText.empty() && fromText[0] == '+';
  long from = 0;
  if (!parseCallNumber(relative ? fromText.substr(1) : fromText, 1, &from)) {
    return error("FROM " + quote(fromText) + " is not a call number N or +N (N from 1)");
  }
  if (relative) from += ktsim_calls(entry);
  long count = 0;
  if (a[3].text == "all") {
    count = -1;
  } else if (!parseCallNumber(a[3].text, 0, &count)) {
    return error("COUNT " + quote(a[3].text) + " is not a number or all");
  }
  int code = 0;
  if (!raise && !parseCode(a[4].text, &code)) {
    return error("CODE " + quote(a[4].text) + " is not an int");
  }
  if (raise) {
    ktsim_throw(entry, from, count);
  } else {
    ktsim_fail(entry, from, count, code);
  }
  std::string reply = std::string("ok ") + ktsim_entry_name(entry) +
                      " from=" + std::to_string(from) +
                      " count=" + (count < 0 ? "all" : std::to_string(count));
  return reply + (raise ? " throw" : " code=" + std::to_string(code));
}

std::string delayCommand(const Args& a) {
  if (a.size() != 3) return error("usage: delay ENTRY MICROSECONDS");
  const int entry = parseEntry(a[1].text);
  if (entry < 0) return error("unknown entry point " + quote(a[1].text));
  int us = 0;
  if (!parseDecimal(a[2].text, 0, kMaxDelayUs, &us)) {
    return error("delay " + quote(a[2].text) + " is not a number from 0 to 10000000");
  }
  ktsim_set_delay_us(entry, us);
  return std::string("ok ") + ktsim_entry_name(entry) + " delay=" + std::to_string(us);
}

std::string autoCommand(const Args& a) {
  if (a.size() > 2) return error("usage: auto [on|off|ON_MS/OFF_MS]");
  if (a.size() == 2) {
    const std::string& mode = a[1].text;
    int onMs = kDefaultAutoOnMs, offMs = kDefaultAutoOffMs;
    const size_t slash = mode.find('/');
    if (mode == "off") {
      onMs = offMs = -1;
    } else if (mode != "on" && (slash == std::string::npos ||
                                !parseDecimal(mode.substr(0, slash), 0, kMaxAutoMs, &onMs) ||
                                !parseDecimal(mode.substr(slash + 1), 0, kMaxAutoMs, &offMs))) {
      return error("auto " + quote(mode) + " is not on, off or ON_MS/OFF_MS (0 to 3600000)");
    }
    ktsim_set_auto(onMs, offMs);
  }
  return "ok " + autoText(snapshot());
}

// ID:WxH@DPI:finger=on|off:image=fed|synthetic for each scanner. The fields
// after the ID hold no ':', so a reader splits from the right; blanks and
// control characters in IDs that came from a scenario show as '?'.
std::string listCommand(const Args& a) {
  if (a.size() != 1) return error("usage: list");
  const SimView view = snapshot();
  std::string reply = "ok " + std::to_string(view.scanners.size());
  for (const ScannerView& sc : view.scanners) {
    std::string id = sc.id;
    for (char& c : id) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F) c = '?';
    }
    reply += " " + id + ":" + sizeText(sc.width, sc.height) + "@" + std::to_string(sc.resolution) +
             ":finger=" + (sc.fingerOn ? "on" : "off") + ":image=" + (sc.fed ? "fed" : "synthetic");
  }
  return reply;
}

// The capture calls on one scanner: all of them since it was attached, and
// those that wait for a finger now. A client waits on these to know that a
// host is in a capture (and, in manual mode with the finger off, that only a
// finger can end it).
std::string capturesCommand(const Args& a) {
  if (a.size() != 2) return error("usage: captures ID");
  const SimView view = snapshot();
  for (const ScannerView& sc : view.scanners) {
    if (sc.id != a[1].text) continue;
    return "ok " + sc.id + " calls=" + std::to_string(sc.captureCalls) +
           " waiting=" + std::to_string(sc.capturesWaiting);
  }
  return noScanner(a[1].text);
}

std::string noArgumentsCommand(const Args& a, void (*action)()) {
  if (a.size() != 1) return error("usage: " + a[0].text);
  if (action != nullptr) action();
  return "ok";
}

}  // namespace

size_t MemorySource::read(unsigned char* out, size_t size) {
  const size_t n = std::min(size, remaining);
  if (n > 0) std::memcpy(out, next, n);
  next += n;
  remaining -= n;
  return n;
}

long payloadSize(const std::string& line) {
  const std::vector<Token> a = tokenize(line);
  if (a.empty() || a[0].text != "feed-raw") return 0;
  int width = 0, height = 0;
  if (line.size() > kMaxLine || hasControlCharacter(line) || a.size() != 4 ||
      !parseDecimal(a[2].text, 1, KTSIM_MAX_IMAGE_SIDE, &width) ||
      !parseDecimal(a[3].text, 1, KTSIM_MAX_IMAGE_SIDE, &height)) {
    return -1;
  }
  return static_cast<long>(width) * height;
}

std::string runCommand(const std::string& line, ByteSource* payload) {
  if (line.size() > kMaxLine) return error("line too long (limit 4096 bytes)");
  if (hasControlCharacter(line)) return error("line has a control character");
  const Args a = tokenize(line);
  if (a.empty()) return error("empty line");
  const std::string& command = a[0].text;
  if (command == "attach") return attachCommand(a);
  if (command == "detach") return detachCommand(a);
  if (command == "finger") return fingerCommand(a);
  if (command == "prints") return printsCommand(a);
  if (command == "feed") return feedCommand(line, a);
  if (command == "feed-raw") return feedRawCommand(line, a, payload);
  if (command == "fail") return failCommand(a, false);
  if (command == "throw") return failCommand(a, true);
  if (command == "clear-failures") return noArgumentsCommand(a, ktsim_clear_failures);
  if (command == "delay") return delayCommand(a);
  if (command == "auto") return autoCommand(a);
  if (command == "list") return listCommand(a);
  if (command == "captures") return capturesCommand(a);
  if (command == "reset") return noArgumentsCommand(a, ktsim_reset);
  if (command == "help") {
    return a.size() == 1 ? std::string("ok ") + kCommandList : error("usage: help");
  }
  return error("unknown command " + quote(command) + " (try help)");
}

void Connection::receive(const unsigned char* data, size_t size, std::string* replies) {
  size_t i = 0;
  while (i < size && mode != Mode::kClosed) {
    if (replies->size() >= replyLimit) {
      // Bounded while the replies queue, not only between reads.
      held.append(reinterpret_cast<const char*>(data + i), size - i);
      return;
    }
    if (mode == Mode::kPayload) {
      const size_t take = std::min(size - i, payloadBytes - payload.size());
      payload.insert(payload.end(), data + i, data + i + take);
      i += take;
      if (payload.size() == payloadBytes) endPayload(replies);
      continue;
    }
    const void* found = std::memchr(data + i, '\n', size - i);
    const size_t end = found != nullptr
                           ? static_cast<size_t>(static_cast<const unsigned char*>(found) - data)
                           : size;
    if (mode == Mode::kSkip) {
      // The rest of an over-long line, already answered.
      if (found != nullptr) mode = Mode::kLine;
    } else if (pending.size() + (end - i) > kMaxLine) {
      *replies += "error: line too long (limit 4096 bytes); the rest of it is skipped\n";
      pending.clear();
      if (found == nullptr) mode = Mode::kSkip;
    } else {
      pending.append(reinterpret_cast<const char*>(data + i), end - i);
      if (found != nullptr) endLine(replies);
    }
    i = found != nullptr ? end + 1 : size;
  }
}

void Connection::endLine(std::string* replies) {
  std::string line;
  line.swap(pending);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const long size = payloadSize(line);
  if (size < 0) {
    *replies +=
        "error: usage: feed-raw ID W H (W and H 1 to 8192), then W*H bytes; closing the "
        "connection, since the bytes that follow cannot be told from commands\n";
    mode = Mode::kClosed;
  } else if (size > 0) {
    payloadCommand = std::move(line);
    payloadBytes = static_cast<size_t>(size);
    mode = Mode::kPayload;
  } else {
    *replies += runCommand(line, nullptr) + "\n";
  }
}

void Connection::endPayload(std::string* replies) {
  MemorySource source(payload.data(), payload.size());
  *replies += runCommand(payloadCommand, &source) + "\n";
  payload.clear();
  payload.shrink_to_fit();
  payloadCommand.clear();
  mode = Mode::kLine;
}

void Connection::resume(std::string* replies) {
  std::string bytes;
  bytes.swap(held);
  receive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), replies);
}

void Connection::finish(std::string* replies) {
  // What is still held is run first, whatever the limit: the client has
  // sent everything it will.
  while (holding() && mode != Mode::kClosed) {
    std::string bytes;
    bytes.swap(held);
    std::string more;  // empty, so that the limit lets the next lines run
    receive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &more);
    *replies += more;
  }
  held.clear();
  if (mode == Mode::kPayload) {
    endPayload(replies);  // short: the command reports how much came
  } else if (mode == Mode::kLine && !pending.empty()) {
    *replies += "error: connection closed in the middle of a line; it was not run\n";
  }
  pending.clear();
  mode = Mode::kClosed;
}

}  // namespace ktsim
