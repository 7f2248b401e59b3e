// seed_format.h - the reader fuzzer's input format, a recording folder in
// one file: sections that each begin with a line "@@ NAME" (at the start or
// after a newline) and hold that file's bytes up to the next such line.
// Header only; used by the fuzzer and by tests that unpack its seeds.
#ifndef KT_RECORDING_FUZZ_SEED_FORMAT_H
#define KT_RECORDING_FUZZ_SEED_FORMAT_H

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
    const std::size_t next = input.find("\n@@ ", nameEnd);
    const std::size_t end = next == std::string::npos ? input.size() : next + 1;
    files[input.substr(at + 3, nameEnd - at - 3)] = input.substr(nameEnd + 1, end - nameEnd - 1);
    at = next == std::string::npos ? std::string::npos : end;
  }
  return files;
}

}  // namespace ktrec

#endif  // KT_RECORDING_FUZZ_SEED_FORMAT_H
