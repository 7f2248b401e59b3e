// seed_format.h - the reader fuzzer's input format, a recording folder in
// one file: sections that each begin with a line "@@ NAME" (at the start or
// after a newline) and hold that file's bytes up to the next such line (the
// newline before it included). A line "@@ NAME SIZE" holds exactly SIZE
// bytes instead, followed by a newline or the end: for files whose bytes
// must be exact, such as raw images. Header only; used by the fuzzers and
// by tests that unpack their seeds.
#ifndef KT_RECORDING_FUZZ_SEED_FORMAT_H
#define KT_RECORDING_FUZZ_SEED_FORMAT_H

#include <cstddef>
#include <map>
#include <string>

namespace ktrec {

// The files of `input` by name; text before the first section is skipped.
inline std::map<std::string, std::string> splitSeed(const std::string& input) {
  std::map<std::string, std::string> files;
  std::size_t at = input.compare(0, 3, "@@ ") == 0 ? 0 : input.find("\n@@ ");
  if (at != std::string::npos && at != 0) ++at;
  while (at != std::string::npos && at < input.size()) {
    const std::size_t nameEnd = input.find('\n', at);
    if (nameEnd == std::string::npos) break;
    std::string name = input.substr(at + 3, nameEnd - at - 3);
    // "NAME SIZE": exactly SIZE bytes (at most 8 digits; anything else is
    // part of the name).
    const std::size_t blank = name.rfind(' ');
    std::size_t size = 0;
    bool sized = blank != std::string::npos && blank + 1 < name.size() && name.size() - blank <= 9;
    for (std::size_t i = blank + 1; sized && i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') sized = false;
      size = size * 10 + static_cast<std::size_t>(name[i] - '0');
    }
    if (sized && size <= input.size() - nameEnd - 1) {
      name.resize(blank);
      files[name] = input.substr(nameEnd + 1, size);
      at = nameEnd + 1 + size;
      if (at < input.size() && input[at] == '\n') ++at;
      if (at < input.size() && input.compare(at, 3, "@@ ") != 0) {
        const std::size_t next = input.find("\n@@ ", at);
        at = next == std::string::npos ? std::string::npos : next + 1;
      }
      continue;
    }
    const std::size_t next = input.find("\n@@ ", nameEnd);
    const std::size_t end = next == std::string::npos ? input.size() : next + 1;
    files[name] = input.substr(nameEnd + 1, end - nameEnd - 1);
    at = next == std::string::npos ? std::string::npos : end;
  }
  return files;
}

}  // namespace ktrec

#endif  // KT_RECORDING_FUZZ_SEED_FORMAT_H
