#include "files/png_writer.h"

#include "common/image/png_file.h"
#include "files/temporary_file.h"
#include "platform/tool_env.h"

namespace ktcap {

Status writeCapturePng(const std::string& path, const ktimg::GrayImage& image, int xDpi, int yDpi) {
  ktimg::AtomicWriteOptions options;
  options.notes = temporaryFileNotes();
  options.files = toolEnv();
  return ktimg::writePngFile(path, image, ktimg::fastPng(xDpi, yDpi), options);
}

}  // namespace ktcap
