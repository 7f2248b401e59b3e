// libFuzzer target for the control socket's protocol: an input is what one
// client sends, handed to a Connection in pieces (their size comes from the
// first byte) and then ended as a client's close would end it. Every reply
// must be one line, "ok" or "ok ..." or "error: ...", with no control
// characters, and there is at most one per line sent (plus one for a line or
// payload cut short). The simulator is reset after each input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "ktsim.h"

namespace {

void fail(const std::string& why, const std::string& replies) {
  std::fprintf(stderr, "command fuzzer: %s\nreplies:\n%s\n", why.c_str(), replies.c_str());
  std::abort();
}

void checkReplies(const std::string& replies, size_t linesSent) {
  if (!replies.empty() && replies.back() != '\n') fail("replies do not end a line", replies);
  size_t count = 0;
  size_t begin = 0;
  while (begin < replies.size()) {
    const size_t end = replies.find('\n', begin);
    const std::string line = replies.substr(begin, end - begin);
    begin = end + 1;
    ++count;
    const bool ok = line == "ok" || line.rfind("ok ", 0) == 0;
    if (!ok && line.rfind("error: ", 0) != 0)
      fail("reply is neither ok nor error: " + line, replies);
    for (char ch : line) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F) fail("control character in a reply", replies);
    }
  }
  if (count > linesSent + 1) fail("more replies than lines", replies);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t piece = size > 0 ? size_t{1} << (data[0] & 15) : 1;
  size_t newlines = 0;
  for (size_t i = 0; i < size; ++i) newlines += data[i] == '\n';
  ktsim::Connection connection;
  std::string replies;
  for (size_t i = 0; i < size && !connection.closed(); i += piece) {
    connection.receive(data + i, size - i < piece ? size - i : piece, &replies);
  }
  connection.finish(&replies);
  checkReplies(replies, newlines);
  ktsim_reset();
  return 0;
}
