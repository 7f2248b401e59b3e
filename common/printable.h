// printable.h - text from outside (scanner IDs an SDK or a recording gives,
// USB product strings, command-line arguments, replies read from a socket)
// made safe to print on a terminal: control characters and bytes that are
// not UTF-8 are shown as \xNN, so that none of them can move the cursor,
// retitle the window, clear the screen or ring the bell. Header-only: both
// kt-capture and kt-sim print with it.
#ifndef KT_COMMON_PRINTABLE_H
#define KT_COMMON_PRINTABLE_H

#include <cstddef>
#include <string>

namespace ktcap {

// The length of the well-formed UTF-8 sequence of a printable character
// (not a C1 control, U+0080 to U+009F) that starts at text[i], or 0.
inline std::size_t printableUtf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80;  // the smallest second byte: no overlong forms
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  if (lead == 0xc2 && byte(i + 1) <= 0x9f) return 0;  // a C1 control
  return length;
}

// `text` with every byte below 0x20 (tab too), DEL, and every byte that is
// not part of a printable UTF-8 character written as \xNN.
inline std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = c >= 0x80 ? printableUtf8Length(text, i) : 0;
    if (length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
    ++i;
  }
  return out;
}

}  // namespace ktcap

#endif  // KT_COMMON_PRINTABLE_H
