#include "upload.h"

#include "recording/png_gray.h"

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
  ktrec::GrayImage image;
  if (!ktrec::decodeGrayPng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            &image, problem)) {
    return false;
  }
  out->width = image.width;
  out->height = image.height;
  out->pixels = std::move(image.pixels);
  return true;
}

}  // namespace ktcap::live
