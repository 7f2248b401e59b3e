#include "platform/UsbDeviceNames.h"

#include <cstring>

namespace kt {

namespace {

// The value of one hexadecimal digit, or -1.
int hexDigit(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Reads 1 to 4 hexadecimal digits from `text` up to `end` (a character
// that must follow them: '/' or '\0'). True with the value in *value.
template <typename Char>
bool readHex16(const Char* text, Char end, std::uint16_t* value) {
  unsigned result = 0;
  int digits = 0;
  for (; *text != end; ++text) {
    const int digit = hexDigit(static_cast<unsigned>(*text));
    if (digit < 0 || ++digits > 4) return false;
    result = result * 16 + static_cast<unsigned>(digit);
  }
  if (digits == 0) return false;
  *value = static_cast<std::uint16_t>(result);
  return true;
}

}  // namespace

bool isUdevVendorEvent(const char* action, const char* product, const char* vendorIdProperty,
                       std::uint16_t vendorId) {
  if (action == nullptr) return false;
  if (std::strcmp(action, "add") != 0 && std::strcmp(action, "remove") != 0) return false;
  std::uint16_t found = 0;
  if (product != nullptr) {
    const char* slash = std::strchr(product, '/');
    if (slash != nullptr) {
      char vendor[8] = {};
      const std::size_t length = static_cast<std::size_t>(slash - product);
      if (length < sizeof vendor) {
        std::memcpy(vendor, product, length);
        if (readHex16<char>(vendor, '\0', &found) && found == vendorId) return true;
      }
    }
  }
  return vendorIdProperty != nullptr && readHex16<char>(vendorIdProperty, '\0', &found) &&
         found == vendorId;
}

bool isWindowsVendorInterface(const char16_t* symbolicLink, std::uint16_t vendorId) {
  if (symbolicLink == nullptr) return false;
  // The link's fields are separated by '#', '\\' and '&'.
  auto separator = [](char16_t c) { return c == u'#' || c == u'\\' || c == u'&'; };
  for (const char16_t* at = symbolicLink; *at != u'\0'; ++at) {
    // A field "VID_" in any case and exactly four digits.
    if (at != symbolicLink && !separator(at[-1])) continue;
    if ((at[0] != u'V' && at[0] != u'v') || (at[1] != u'I' && at[1] != u'i') ||
        (at[2] != u'D' && at[2] != u'd') || at[3] != u'_') {
      continue;
    }
    unsigned value = 0;
    int digits = 0;
    for (const char16_t* digit = at + 4; digits < 4; ++digit, ++digits) {
      const int v = hexDigit(static_cast<unsigned>(*digit));
      if (v < 0) break;
      value = value * 16 + static_cast<unsigned>(v);
    }
    if (digits == 4 && (at[8] == u'\0' || separator(at[8])) && value == vendorId) {
      return true;
    }
  }
  return false;
}

}  // namespace kt
