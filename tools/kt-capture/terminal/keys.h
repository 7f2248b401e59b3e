// keys.h - the keys of kt-capture --interactive, from what stdin delivers.
#ifndef KT_TOOLS_KEYS_H
#define KT_TOOLS_KEYS_H

#include <cstddef>
#include <string>

namespace ktcap {

// Turns the bytes read from stdin into keys, one char each.
//
// Keys (a terminal in key-at-a-time mode): every byte is a key, except
// Return and line feed (no key), the escape sequences of arrow and function
// keys (skipped whole), and the continuation bytes of a UTF-8 character (a
// character is one key). Ctrl-D is 'q'.
//
// Lines (a pipe or a file): each line is one key, its first character that
// is not a space or a tab; a blank line is none. The rest of the line is
// ignored, so "quit" is 'q' and "list" is 'l'.
class KeyDecoder {
 public:
  enum class Mode { Keys, Lines };

  explicit KeyDecoder(Mode mode) : mode(mode) {}

  // The keys in the next bytes of input, in order. A key split over two
  // reads (an escape sequence, a line) comes out with the read that ends it.
  std::string feed(const char* data, std::size_t size);
  // The end of the input: the key of a last line without a line feed.
  std::string finish();

 private:
  enum class Escape { None, Started, Sequence };

  const Mode mode;
  Escape escape = Escape::None;
  bool lineHasKey = false;
  char lineKey = 0;
};

}  // namespace ktcap

#endif  // KT_TOOLS_KEYS_H
