// check_parts.h - the checks of each kind of file behind checkRecord
// (record_check.h), and the image check they share.
#ifndef KT_COMMON_RECORDS_CHECK_PARTS_H
#define KT_COMMON_RECORDS_CHECK_PARTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/records/finger_capture.h"
#include "common/records/record_check.h"

namespace ktrec {

void checkIso2005(const unsigned char* data, std::size_t size, RecordCheck* check);
void checkIso2011(const unsigned char* data, std::size_t size, RecordCheck* check);
void checkAnsiNist(const unsigned char* data, std::size_t size, RecordCheck* check);

// Decodes image data of `compression` and checks it against the header's
// `width` x `height`; a fault, prefixed with `where`, when it does not
// decode or has another size.
void checkImageData(Compression compression, const unsigned char* data, std::size_t size, int width,
                    int height, const std::string& where, RecordCheck* check);

// "300x400 at 500 ppi, png, quality 87" for the summary.
std::string describeImage(int width, int height, int xDpi, int yDpi, const char* units,
                          const std::string& compression, int quality);

}  // namespace ktrec

#endif  // KT_COMMON_RECORDS_CHECK_PARTS_H
