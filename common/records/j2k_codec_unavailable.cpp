// j2k_codec_unavailable.cpp - JPEG 2000 for the Windows build, which has no
// OpenJPEG (Debian packages none for MinGW-w64): both directions answer
// with one plain reason; the records' other formats work as on Linux.
#include "common/records/j2k_codec.h"

namespace ktrec {

namespace {
constexpr const char* kReason = "JPEG 2000 is not in the Windows build (no OpenJPEG)";
}  // namespace

bool j2kAvailable() { return false; }

ktcap::Status encodeJ2k(const ktimg::GrayImage&, const J2kSettings&, std::vector<unsigned char>*) {
  return ktcap::Status::error(kReason);
}

ktcap::Status decodeJ2k(const unsigned char*, std::size_t, int, ktimg::GrayImage*, long long, int*,
                        int*) {
  return ktcap::Status::error(kReason);
}

}  // namespace ktrec
