#include "terminal/keys.h"

namespace ktcap {

namespace {

constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kEscape = 0x1b;

}  // namespace

std::string KeyDecoder::feed(const char* data, std::size_t size) {
  std::string keys;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (mode == Mode::Lines) {
      if (byte == '\n') {
        if (lineHasKey) keys += lineKey;
        lineHasKey = false;
      } else if (!lineHasKey && byte != ' ' && byte != '\t' && byte != '\r') {
        lineKey = static_cast<char>(byte);
        lineHasKey = true;
      }
      continue;
    }
    // ESC [ ... or ESC O ...: parameters and intermediates up to a final
    // byte from '@' to '~'.
    if (escape == Escape::Sequence) {
      if (byte >= 0x40 && byte <= 0x7e) escape = Escape::None;
      continue;
    }
    if (escape == Escape::Started) {
      escape = Escape::None;
      if (byte == '[' || byte == 'O') {
        escape = Escape::Sequence;
        continue;
      }
      // Escape on its own, or Alt with a key: the key alone.
    }
    if (byte == kEscape) {
      escape = Escape::Started;
    } else if (byte == '\r' || byte == '\n' || (byte >= 0x80 && byte < 0xc0)) {
      // no key
    } else if (byte == kCtrlD) {
      keys += 'q';
    } else {
      keys += static_cast<char>(byte);
    }
  }
  return keys;
}

std::string KeyDecoder::finish() {
  std::string keys;
  if (mode == Mode::Lines && lineHasKey) keys += lineKey;
  lineHasKey = false;
  escape = Escape::None;
  return keys;
}

}  // namespace ktcap
