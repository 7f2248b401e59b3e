// byte_order.h - big-endian integers in byte buffers, as the finger image
// records store every number: appended to a vector on writing, read from a
// bounded span on reading.
#ifndef KT_COMMON_RECORDS_BYTE_ORDER_H
#define KT_COMMON_RECORDS_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktrec {

// Appends the `bytes` low bytes of `value`, most significant first.
inline void putBigEndian(std::vector<unsigned char>* out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out->push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
  }
}

// Overwrites `bytes` bytes at `offset` (which must lie within *out).
inline void setBigEndian(std::vector<unsigned char>* out, std::size_t offset, std::uint64_t value,
                         int bytes) {
  for (int i = 0; i < bytes; ++i) {
    (*out)[offset + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
  }
}

// The `bytes` bytes at `data`, most significant first.
inline std::uint64_t getBigEndian(const unsigned char* data, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | data[i];
  return value;
}

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_BYTE_ORDER_H
