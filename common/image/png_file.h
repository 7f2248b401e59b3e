// png_file.h - a gray image encoded straight into a file that appears
// complete or not at all: png_codec.h and atomic_file.h together.
#ifndef KT_COMMON_IMAGE_PNG_FILE_H
#define KT_COMMON_IMAGE_PNG_FILE_H

#include <string>

#include "common/Status.h"
#include "common/image/atomic_file.h"
#include "common/image/gray_image.h"
#include "common/image/png_codec.h"

namespace ktimg {

// Encodes `image` with `settings` and writes it with writeFileAtomically.
// Errors name the file: "cannot encode 'PATH': REASON", or the atomic
// write's own. Any thread.
ktcap::Status writePngFile(const std::string& path, const GrayImage& image,
                           const PngSettings& settings, const AtomicWriteOptions& options);

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_PNG_FILE_H
