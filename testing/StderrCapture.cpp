#include "testing/StderrCapture.h"

#include <unistd.h>

namespace kt {
namespace test {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file = std::tmpfile();
  if (file == nullptr) return;
  saved = dup(2);
  dup2(fileno(file), 2);
}

std::string StderrCapture::finish() {
  if (file == nullptr) return text;
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(file);
  char chunk[256];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  file = nullptr;
  return text;
}

}  // namespace test
}  // namespace kt
