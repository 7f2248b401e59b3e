// decimal.h - whole numbers typed on a command line or in a scenario, read
// strictly: for kt-capture's options, the live view's --serve address,
// kt-sim's arguments, the simulator's scenarios and its socket's commands.
// Header only: kt-sim and the simulator link nothing of kt-capture.
#ifndef KT_COMMON_DECIMAL_H
#define KT_COMMON_DECIMAL_H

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

#endif  // KT_COMMON_DECIMAL_H
