// png_codec.h - PNG in memory for the live view: images out to the page,
// uploaded images in from it.
#ifndef KT_TOOLS_LIVE_PNG_CODEC_H
#define KT_TOOLS_LIVE_PNG_CODEC_H

#include <cstddef>
#include <string>

#include "png_writer.h"  // GrayImage

namespace ktcap::live {

// Largest upload accepted, in bytes of PNG file, and largest side.
constexpr std::size_t kMaxUploadBytes = 16u << 20;
constexpr int kMaxUploadSide = 8192;

// Encodes width*height gray bytes as an 8-bit gray PNG, with libpng's fast
// settings (the page wants it soon, not small). Returns false with a reason.
bool encodeGrayPng(const unsigned char* pixels, int width, int height, std::string* png,
                   std::string* problem);

// Decodes an uploaded file: at most `maxBytes`, a PNG whose sides are 1 to
// `maxSide`, converted to 8-bit gray (colour by libpng's luminance,
// transparency on white). The sides are checked from the header, before any
// pixel memory is taken. Returns false with a one-line reason for the page.
bool decodeUploadedPng(const std::string& bytes, std::size_t maxBytes, int maxSide, GrayImage* out,
                       std::string* problem);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_PNG_CODEC_H
