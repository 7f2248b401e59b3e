// upload.h - the images the page uploads (a scanner's next capture): their
// limits, and their decoding into 8-bit gray.
#ifndef KT_TOOLS_LIVE_UPLOAD_H
#define KT_TOOLS_LIVE_UPLOAD_H

#include <cstddef>
#include <string>

#include "common/Status.h"
#include "common/image/gray_image.h"
#include "ktsim.h"

namespace ktcap::live {

using ktimg::GrayImage;

// Largest upload accepted, in bytes of PNG file, and largest side (that of
// every image the simulator takes).
constexpr std::size_t kMaxUploadBytes = 16u << 20;
constexpr int kMaxUploadSide = KTSIM_MAX_IMAGE_SIDE;
// Largest image, in pixels, that the page may hand the simulator: an upload
// or a scanner attached through the page (2048 x 2048; a ten-print
// scanner's image is about 1600 x 1500). Each pixel costs a byte in the
// simulator, the plug-in's buffer, kt-capture's copy and the live view's.
constexpr long kMaxPagePixels = 2048L * 2048L;

// The sides a PNG file's header gives, read from its first 24 bytes: no
// pixel is decoded. An error with a reason when it is no PNG header.
Status pngSides(const std::string& bytes, int* width, int* height);

// Decodes an uploaded file: at most kMaxUploadBytes and kMaxPagePixels
// (from the header, before decoding), then as the simulator's
// `feed` reads a PNG file (common/image/png_codec.h): any colour type and bit
// depth to 8-bit gray, sides 1 to kMaxUploadSide checked from the header
// before any pixel memory is taken. An error holds a one-line reason for
// the page.
Status decodeUpload(const std::string& bytes, GrayImage* out);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_UPLOAD_H
