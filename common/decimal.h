// decimal.h - whole numbers typed on a command line, read strictly: for
// kt-capture's options, the live view's --serve address and kt-sim's
// arguments. Header only: kt-sim links nothing of kt-capture.
#ifndef KT_TOOLS_DECIMAL_H
#define KT_TOOLS_DECIMAL_H

#include <string>

namespace ktcap {

// Plain decimal digits (no sign, no blanks, at most nine of them) of a value
// from lo to hi. *out is written only on success.
inline bool parseDecimal(const std::string& text, int lo, int hi, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

}  // namespace ktcap

#endif  // KT_TOOLS_DECIMAL_H
