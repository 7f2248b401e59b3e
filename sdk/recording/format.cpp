// format.cpp - names and text conversions of the recording format.
#include "recording/format.h"

#include <cstdio>

namespace ktrec {

int entryIndex(const std::string& name) { return entryIndex(name.c_str()); }

std::string imageFileName(std::int64_t seq, int version) {
  char name[40];
  std::snprintf(name, sizeof name, version == 1 ? "img-%06lld.png" : "img-%06lld.gray",
                static_cast<long long>(seq));
  return name;
}

std::string bytesToJsonText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

bool jsonTextToBytes(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      *bytes += static_cast<char>(b);
      continue;
    }
    // Only the two-byte forms of U+0080 to U+00FF: lead byte 0xC2 or 0xC3.
    if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return false;
    const unsigned char next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return false;
    *bytes += static_cast<char>(((b & 0x1F) << 6) | (next & 0x3F));
  }
  return true;
}

}  // namespace ktrec
