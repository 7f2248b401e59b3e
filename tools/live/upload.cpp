#include "upload.h"

#include "common/image/png_codec.h"

namespace ktcap::live {

Status decodeUpload(const std::string& bytes, GrayImage* out) {
  if (bytes.empty()) return Status::error("the file is empty");
  if (bytes.size() > kMaxUploadBytes) {
    return Status::error("the file has " + std::to_string(bytes.size()) + " bytes; at most " +
                         std::to_string(kMaxUploadBytes) + " are taken");
  }
  return ktimg::decodePng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          kMaxUploadSide, out);
}

}  // namespace ktcap::live
