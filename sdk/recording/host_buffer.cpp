// host_buffer.cpp - the host buffer's size rule (see host_buffer.h).
#include "recording/host_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ktrec {

bool HostBuffer::known() const {
  return width > 0 && height > 0 && static_cast<long long>(width) * height <= INT_MAX;
}

std::size_t HostBuffer::bytes() const {
  return known() ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
}

bool copyIntoHostBuffer(const unsigned char* pixels, int width, int height, HostBuffer buffer,
                        unsigned char* out) {
  if (!buffer.known()) return false;
  const int rows = std::min(buffer.height, std::max(height, 0));
  const std::size_t cols = static_cast<std::size_t>(std::min(buffer.width, std::max(width, 0)));
  for (int y = 0; y < rows; ++y) {
    std::memcpy(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(buffer.width),
                pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), cols);
  }
  return true;
}

}  // namespace ktrec
