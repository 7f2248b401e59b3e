// host_buffer.h - the one rule for the image buffer a host hands to
// UFS_GetCaptureImageBuffer: it is as large as the size last reported for
// that scanner handle by UFS_GetCaptureImageBufferInfo, and nothing writes
// or reads more than that. The simulator writes the part of its image that
// fits, the replay writes a recorded image only when it is exactly that
// size, and the recording SDK copies exactly that many bytes out of it.
#ifndef KT_RECORDING_HOST_BUFFER_H
#define KT_RECORDING_HOST_BUFFER_H

#include <cstddef>

namespace ktrec {

struct HostBuffer {
  int width = 0;
  int height = 0;

  // A size a host can have allocated: both sides positive and the product
  // an int. Anything else means no buffer size is known.
  bool known() const;
  // width * height, 0 when not known().
  std::size_t bytes() const;
  bool operator==(const HostBuffer& o) const { return width == o.width && height == o.height; }
  bool operator!=(const HostBuffer& o) const { return !(*this == o); }
};

// Copies the part of a width x height image that fits `buffer` into it, row
// by row at the buffer's width; rows and columns past the image are left
// as they were. Writes nothing and returns false when the buffer's size is
// not known.
bool copyIntoHostBuffer(const unsigned char* pixels, int width, int height, HostBuffer buffer,
                        unsigned char* out);

}  // namespace ktrec

#endif  // KT_RECORDING_HOST_BUFFER_H
