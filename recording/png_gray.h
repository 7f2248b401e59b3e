// png_gray.h - 8-bit gray images to and from PNG bytes in memory, for the
// recording's image files.
#ifndef KT_RECORDING_PNG_GRAY_H
#define KT_RECORDING_PNG_GRAY_H

#include <string>
#include <vector>

namespace ktrec {

// Encodes width x height bytes, row by row, as an 8-bit gray PNG, stored
// without compression: the recorder writes every captured image while the
// host goes on capturing, and deflate would cost more than the capture
// (any PNG tool compresses the files later). *png is replaced; its memory is
// reused. False for a size out of range.
bool encodeGrayPng(const unsigned char* pixels, int width, int height,
                   std::vector<unsigned char>* png, std::string* problem);

// Decodes PNG bytes of any colour type into 8-bit gray. The sides must be 1
// to maxSide, checked from the header before any pixel is decoded.
bool decodeGrayPng(const unsigned char* data, std::size_t size, int maxSide, int* width,
                   int* height, std::vector<unsigned char>* pixels, std::string* problem);

}  // namespace ktrec

#endif  // KT_RECORDING_PNG_GRAY_H
