// commands.cpp - the control socket's commands (see commands.h; the grammar
// is in sim/README.md). Commands act through the same ktsim_* functions that
// tests call, so the socket can do nothing the control API cannot.
#include "commands.h"

#include <algorithm>
#include <cstring>

#include "ktsim.h"
#include "png_read.h"
#include "sim_view.h"

namespace ktsim {
namespace {

constexpr size_t kMaxIdLength = 128;
constexpr int kMaxScanners = 127;  // as many as a scenario may attach
constexpr int kDefaultWidth = 300;
constexpr int kDefaultHeight = 400;
constexpr int kDefaultResolution = 500;
constexpr int kMinResolution = 50;
constexpr int kMaxResolution = 5000;
constexpr int kDefaultAutoOnMs = 500;
constexpr int kDefaultAutoOffMs = 300;
constexpr int kMaxAutoMs = 3600000;
constexpr int kMaxDelayUs = 10000000;
constexpr long kMaxCallNumber = 999999999;

const char* const kCommandList =
    "attach detach finger feed feed-raw fail throw clear-failures delay auto list reset help";

struct Token {
  std::string text;
  size_t end;  // offset just past the token in the line
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<Token> Tokenize(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    const size_t begin = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    tokens.push_back({line.substr(begin, i - begin), i});
  }
  return tokens;
}

// Control characters other than tab; bytes from 0x80 up pass (UTF-8 paths).
bool HasControlCharacter(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// User text in a reply: quoted, control and non-ASCII bytes shown as '?',
// long text cut, so that a reply stays one short line.
std::string Quote(const std::string& s, size_t limit = 64) {
  std::string q = "\"";
  for (size_t i = 0; i < s.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    q += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
  }
  if (s.size() > limit) q += "...";
  return q + "\"";
}

// Plain decimal digits (no sign, at most nine of them) within [lo, hi].
bool ParseNumber(const std::string& text, long lo, long hi, long* out) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  long value = 0;
  if (!ParseNumber(text, lo, hi, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

// An int with an optional minus sign: the return code of an injected failure.
bool ParseCode(const std::string& text, int* out) {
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

bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 1, kMaxSide, width) &&
         ParseInt(text.substr(x + 1), 1, kMaxSide, height);
}

bool ValidId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdLength && std::all_of(id.begin(), id.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F;
  });
}

// "UFS_CaptureSingleImage" or "CaptureSingleImage".
int ParseEntry(const std::string& text) {
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) {
    const std::string name = ktsim_entry_name(e);
    if (text == name || text == name.substr(4)) return e;
  }
  return -1;
}

std::string Error(const std::string& reason) { return "error: " + reason; }

std::string NoScanner(const std::string& id) { return Error("no scanner " + Quote(id)); }

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string AutoText(const SimView& view) {
  if (!view.autoMode) return "auto=off";
  return "auto=" + std::to_string(view.autoOnMs) + "/" + std::to_string(view.autoOffMs);
}

using Args = std::vector<Token>;  // the command's own token first

std::string Attach(const Args& a) {
  if (a.size() < 2 || a.size() > 4) return Error("usage: attach ID [WxH] [DPI]");
  const std::string& id = a[1].text;
  if (!ValidId(id)) {
    return Error("scanner ID " + Quote(id) + " must be 1 to 128 printable characters");
  }
  int width = kDefaultWidth, height = kDefaultHeight, resolution = kDefaultResolution;
  if (a.size() > 2 && !ParseSize(a[2].text, &width, &height)) {
    return Error("size " + Quote(a[2].text) + " is not WxH with sides 1 to 8192");
  }
  if (a.size() > 3 && !ParseInt(a[3].text, kMinResolution, kMaxResolution, &resolution)) {
    return Error("resolution " + Quote(a[3].text) + " is not a number from 50 to 5000");
  }
  if (ktsim_find(id.c_str()) != nullptr) return Error("scanner " + Quote(id) + " is attached");
  if (ktsim_scanner_count() >= kMaxScanners) return Error("too many scanners (limit 127)");
  if (ktsim_attach(id.c_str(), width, height, resolution) == nullptr) {
    return Error("the simulator refused the scanner");
  }
  return "ok " + id + " " + SizeText(width, height) + "@" + std::to_string(resolution);
}

std::string Detach(const Args& a) {
  if (a.size() != 2) return Error("usage: detach ID");
  if (ktsim_detach(ktsim_find(a[1].text.c_str())) != 0) return NoScanner(a[1].text);
  return "ok " + a[1].text;
}

std::string Finger(const Args& a) {
  if (a.size() != 3 || (a[2].text != "on" && a[2].text != "off")) {
    return Error("usage: finger ID on|off");
  }
  const bool on = a[2].text == "on";
  if (ktsim_set_finger(ktsim_find(a[1].text.c_str()), on ? 1 : 0) != 0) {
    return NoScanner(a[1].text);
  }
  std::string reply = "ok " + a[1].text + " finger=" + a[2].text;
  if (Snapshot().autoMode) reply += " (automatic mode is on; this applies once it is off)";
  return reply;
}

// The path is the rest of the line after the ID and the blanks after it.
std::string Feed(const std::string& line, const Args& a) {
  if (a.size() < 3) return Error("usage: feed ID PATH");
  const std::string& id = a[1].text;
  size_t start = a[1].end;
  while (start < line.size() && IsBlank(line[start])) ++start;
  const std::string path = line.substr(start);
  if (ktsim_find(id.c_str()) == nullptr) return NoScanner(id);
  GrayImage image;
  std::string problem;
  if (!ReadPngGray(path, kMaxSide, &image, &problem)) {
    return Error("cannot feed " + Quote(path, 200) + ": " + problem);
  }
  if (ktsim_feed_image(ktsim_find(id.c_str()), image.pixels.data(), image.width, image.height) !=
      0) {
    return NoScanner(id);
  }
  return "ok " + id + " " + SizeText(image.width, image.height);
}

std::string FeedRaw(const std::string& line, const Args& a, ByteSource* payload) {
  const long size = PayloadSize(line);
  if (size <= 0) return Error("usage: feed-raw ID W H (W and H 1 to 8192), then W*H bytes");
  // The payload is read first, whatever else is wrong, so that the bytes
  // after it are read as commands again.
  std::vector<unsigned char> pixels;
  unsigned char chunk[65536];
  while (pixels.size() < static_cast<size_t>(size)) {
    const size_t want = std::min(sizeof chunk, static_cast<size_t>(size) - pixels.size());
    const size_t got = payload != nullptr ? payload->Read(chunk, want) : 0;
    pixels.insert(pixels.end(), chunk, chunk + got);
    if (got < want) {
      return Error("raw image ended after " + std::to_string(pixels.size()) + " of " +
                   std::to_string(size) + " bytes");
    }
  }
  const std::string& id = a[1].text;
  const int width = std::stoi(a[2].text), height = std::stoi(a[3].text);
  if (ktsim_feed_image(ktsim_find(id.c_str()), pixels.data(), width, height) != 0) {
    return NoScanner(id);
  }
  return "ok " + id + " " + SizeText(width, height);
}

// FROM is a call number counted since the last reset, or +N: the Nth call
// from now (+1 is the next call). COUNT is a number of calls or "all".
std::string Fail(const Args& a, bool raise) {
  const char* usage = raise ? "usage: throw ENTRY FROM COUNT" : "usage: fail ENTRY FROM COUNT CODE";
  if (a.size() != (raise ? 4u : 5u)) return Error(usage);
  const int entry = ParseEntry(a[1].text);
  if (entry < 0) return Error("unknown entry point " + Quote(a[1].text));
  const std::string& fromText = a[2].text;
  const bool relative = !fromText.empty() && fromText[0] == '+';
  long from = 0;
  if (!ParseNumber(relative ? fromText.substr(1) : fromText, 1, kMaxCallNumber, &from)) {
    return Error("FROM " + Quote(fromText) + " is not a call number N or +N (N from 1)");
  }
  if (relative) from += ktsim_calls(entry);
  long count = 0;
  if (a[3].text == "all" || a[3].text == "-1") {
    count = -1;
  } else if (!ParseNumber(a[3].text, 0, kMaxCallNumber, &count)) {
    return Error("COUNT " + Quote(a[3].text) + " is not a number or all");
  }
  int code = 0;
  if (!raise && !ParseCode(a[4].text, &code)) {
    return Error("CODE " + Quote(a[4].text) + " is not an int");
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

std::string Delay(const Args& a) {
  if (a.size() != 3) return Error("usage: delay ENTRY MICROSECONDS");
  const int entry = ParseEntry(a[1].text);
  if (entry < 0) return Error("unknown entry point " + Quote(a[1].text));
  int us = 0;
  if (!ParseInt(a[2].text, 0, kMaxDelayUs, &us)) {
    return Error("delay " + Quote(a[2].text) + " is not a number from 0 to 10000000");
  }
  ktsim_set_delay_us(entry, us);
  return std::string("ok ") + ktsim_entry_name(entry) + " delay=" + std::to_string(us);
}

std::string Auto(const Args& a) {
  if (a.size() > 2) return Error("usage: auto [on|off|ON_MS/OFF_MS]");
  if (a.size() == 2) {
    const std::string& mode = a[1].text;
    int onMs = kDefaultAutoOnMs, offMs = kDefaultAutoOffMs;
    const size_t slash = mode.find('/');
    if (mode == "off") {
      onMs = offMs = -1;
    } else if (mode != "on" && (slash == std::string::npos ||
                                !ParseInt(mode.substr(0, slash), 0, kMaxAutoMs, &onMs) ||
                                !ParseInt(mode.substr(slash + 1), 0, kMaxAutoMs, &offMs))) {
      return Error("auto " + Quote(mode) + " is not on, off or ON_MS/OFF_MS (0 to 3600000)");
    }
    ktsim_set_auto(onMs, offMs);
  }
  return "ok " + AutoText(Snapshot());
}

// ID:WxH@DPI:finger=on|off:image=fed|synthetic for each scanner. The fields
// after the ID hold no ':', so a reader splits from the right; blanks and
// control characters in IDs that came from a scenario show as '?'.
std::string List(const Args& a) {
  if (a.size() != 1) return Error("usage: list");
  const SimView view = Snapshot();
  std::string reply = "ok " + std::to_string(view.scanners.size());
  for (const ScannerView& sc : view.scanners) {
    std::string id = sc.id;
    for (char& c : id) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F) c = '?';
    }
    reply += " " + id + ":" + SizeText(sc.width, sc.height) + "@" + std::to_string(sc.resolution) +
             ":finger=" + (sc.fingerOn ? "on" : "off") + ":image=" + (sc.fed ? "fed" : "synthetic");
  }
  return reply;
}

std::string NoArguments(const Args& a, void (*action)()) {
  if (a.size() != 1) return Error("usage: " + a[0].text);
  if (action != nullptr) action();
  return "ok";
}

}  // namespace

size_t MemorySource::Read(unsigned char* out, size_t size) {
  const size_t n = std::min(size, size_);
  if (n > 0) std::memcpy(out, data_, n);
  data_ += n;
  size_ -= n;
  return n;
}

long PayloadSize(const std::string& line) {
  const std::vector<Token> a = Tokenize(line);
  if (a.empty() || a[0].text != "feed-raw") return 0;
  int width = 0, height = 0;
  if (line.size() > kMaxLine || HasControlCharacter(line) || a.size() != 4 ||
      !ParseInt(a[2].text, 1, kMaxSide, &width) || !ParseInt(a[3].text, 1, kMaxSide, &height)) {
    return -1;
  }
  return static_cast<long>(width) * height;
}

std::string RunCommand(const std::string& line, ByteSource* payload) {
  if (line.size() > kMaxLine) return Error("line too long (limit 4096 bytes)");
  if (HasControlCharacter(line)) return Error("line has a control character");
  const Args a = Tokenize(line);
  if (a.empty()) return Error("empty line");
  const std::string& command = a[0].text;
  if (command == "attach") return Attach(a);
  if (command == "detach") return Detach(a);
  if (command == "finger") return Finger(a);
  if (command == "feed") return Feed(line, a);
  if (command == "feed-raw") return FeedRaw(line, a, payload);
  if (command == "fail") return Fail(a, false);
  if (command == "throw") return Fail(a, true);
  if (command == "clear-failures") return NoArguments(a, ktsim_clear_failures);
  if (command == "delay") return Delay(a);
  if (command == "auto") return Auto(a);
  if (command == "list") return List(a);
  if (command == "reset") return NoArguments(a, ktsim_reset);
  if (command == "help") {
    return a.size() == 1 ? std::string("ok ") + kCommandList : Error("usage: help");
  }
  return Error("unknown command " + Quote(command) + " (try help)");
}

void Connection::Receive(const unsigned char* data, size_t size, std::string* replies) {
  size_t i = 0;
  while (i < size && mode_ != Mode::kClosed) {
    if (mode_ == Mode::kPayload) {
      const size_t take = std::min(size - i, payloadSize_ - payload_.size());
      payload_.insert(payload_.end(), data + i, data + i + take);
      i += take;
      if (payload_.size() == payloadSize_) EndPayload(replies);
      continue;
    }
    const void* found = std::memchr(data + i, '\n', size - i);
    const size_t end = found != nullptr
                           ? static_cast<size_t>(static_cast<const unsigned char*>(found) - data)
                           : size;
    if (mode_ == Mode::kSkip) {
      // The rest of an over-long line, already answered.
      if (found != nullptr) mode_ = Mode::kLine;
    } else if (line_.size() + (end - i) > kMaxLine) {
      *replies += "error: line too long (limit 4096 bytes); the rest of it is skipped\n";
      line_.clear();
      if (found == nullptr) mode_ = Mode::kSkip;
    } else {
      line_.append(reinterpret_cast<const char*>(data + i), end - i);
      if (found != nullptr) EndLine(replies);
    }
    i = found != nullptr ? end + 1 : size;
  }
}

void Connection::EndLine(std::string* replies) {
  std::string line;
  line.swap(line_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const long size = PayloadSize(line);
  if (size < 0) {
    *replies +=
        "error: usage: feed-raw ID W H (W and H 1 to 8192), then W*H bytes; closing the "
        "connection, since the bytes that follow cannot be told from commands\n";
    mode_ = Mode::kClosed;
  } else if (size > 0) {
    payloadCommand_ = std::move(line);
    payloadSize_ = static_cast<size_t>(size);
    mode_ = Mode::kPayload;
  } else {
    *replies += RunCommand(line, nullptr) + "\n";
  }
}

void Connection::EndPayload(std::string* replies) {
  MemorySource source(payload_.data(), payload_.size());
  *replies += RunCommand(payloadCommand_, &source) + "\n";
  payload_.clear();
  payload_.shrink_to_fit();
  payloadCommand_.clear();
  mode_ = Mode::kLine;
}

void Connection::Finish(std::string* replies) {
  if (mode_ == Mode::kPayload) {
    EndPayload(replies);  // short: the command reports how much came
  } else if (mode_ == Mode::kLine && !line_.empty()) {
    *replies += "error: connection closed in the middle of a line; it was not run\n";
  }
  line_.clear();
  mode_ = Mode::kClosed;
}

}  // namespace ktsim
