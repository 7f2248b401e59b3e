// png_decode_unavailable.cpp - decodePng for the Windows build, which has no
// libpng (Debian packages none for MinGW-w64): it answers with one plain
// reason. The encoder there is png_encode_zlib.cpp.
#include "common/image/png_codec.h"

namespace ktimg {

namespace {
constexpr const char* kReason = "PNG images are not read in the Windows build (no libpng)";
}  // namespace

ktcap::Status decodePng(const unsigned char*, std::size_t, int, GrayImage*) {
  return ktcap::Status::error(kReason);
}

ktcap::Status readPngFile(const std::string&, int, GrayImage*) {
  return ktcap::Status::error(kReason);
}

}  // namespace ktimg
