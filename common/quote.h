// quote.h - user text quoted for a one-line message: control and non-ASCII
// bytes shown as '?', long text cut, so that an error or a reply stays one
// short, printable line whatever the user typed. Header only.
#ifndef KT_COMMON_QUOTE_H
#define KT_COMMON_QUOTE_H

#include <cstddef>
#include <string>

namespace ktcap {

// "text" with at most `limit` bytes of it, then "..." when cut.
inline std::string quoteForLine(const std::string& text, std::size_t limit = 64) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
  }
  if (text.size() > limit) quoted += "...";
  return quoted + "\"";
}

}  // namespace ktcap

#endif  // KT_COMMON_QUOTE_H
