#include "upload.h"

#include "common/image/png_codec.h"

namespace ktcap::live {

bool decodeUpload(const std::string& bytes, GrayImage* out, std::string* problem) {
  if (bytes.empty()) {
    *problem = "the file is empty";
    return false;
  }
  if (bytes.size() > kMaxUploadBytes) {
    *problem = "the file has " + std::to_string(bytes.size()) + " bytes; at most " +
               std::to_string(kMaxUploadBytes) + " are taken";
    return false;
  }
  const ktcap::Status decoded = ktimg::decodePng(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), kMaxUploadSide, out);
  if (!decoded.ok()) *problem = decoded.message();
  return decoded.ok();
}

}  // namespace ktcap::live
