// image_data.h - the image as a record holds it: raw bytes, a PNG or a
// JPEG 2000 file, and back.
#ifndef KT_COMMON_RECORDS_IMAGE_DATA_H
#define KT_COMMON_RECORDS_IMAGE_DATA_H

#include <cstddef>
#include <vector>

#include "common/Status.h"
#include "common/image/gray_image.h"
#include "common/records/finger_capture.h"

namespace ktrec {

// Encodes the capture's image by `compression` into *out; `ratio` is the
// lossy JPEG 2000 rate (raw size to coded size).
ktcap::Status encodeImageData(const FingerCapture& capture, Compression compression, double ratio,
                              std::vector<unsigned char>* out);

// Decodes image data of `compression`; raw data is `width` x `height`
// bytes. The sides must be at most `maxSide`, and a JPEG 2000 image may
// have at most `maxPixels` pixels (0: no such bound).
ktcap::Status decodeImageData(Compression compression, const unsigned char* data, std::size_t size,
                              int width, int height, int maxSide, ktimg::GrayImage* out,
                              long long maxPixels = 0);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_IMAGE_DATA_H
