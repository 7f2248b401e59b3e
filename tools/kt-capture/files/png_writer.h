// png_writer.h - one PNG file written at once (the contact sheet; the
// captures go through image_writer.h): the fast settings, owner-only,
// written atomically with its temporary file noted for the signal handler.
#ifndef KT_TOOLS_PNG_WRITER_H
#define KT_TOOLS_PNG_WRITER_H

#include <string>

#include "common/Status.h"
#include "common/image/gray_image.h"

namespace ktcap {

// Writes `image` to `path` as an 8-bit gray PNG (ktimg::fastPng), with the
// resolution in pHYs when both values (dots per inch) are above 0, mode 0600.
// The file appears complete or not at all; on failure no temporary file is
// left and the message names the file. Any thread.
ktcap::Status writeCapturePng(const std::string& path, const ktimg::GrayImage& image, int xDpi,
                              int yDpi);

}  // namespace ktcap

#endif  // KT_TOOLS_PNG_WRITER_H
