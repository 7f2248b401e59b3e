// commands.h - the control socket's line protocol (grammar in sdk/sim/README.md),
// free of any socket: runCommand executes one line, Connection cuts a
// client's byte stream into lines and raw payloads. The listener feeds them
// what it reads; the fuzzer and its replay test feed them bytes directly.
#ifndef KTSIM_COMMANDS_H
#define KTSIM_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktsim {

// Bytes before the newline that a line may have.
constexpr size_t kMaxLine = 4096;

// Where the pixels of `feed-raw` come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `size` bytes to `out` and returns how many; fewer than
  // `size` only when the source has ended.
  virtual size_t read(unsigned char* out, size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, size_t size) : next(data), remaining(size) {}
  size_t read(unsigned char* out, size_t size) override;

 private:
  const unsigned char* next;
  size_t remaining;
};

// Runs one command line (without its newline) on the simulator and returns
// the reply line without its newline: "ok" or "ok ...", or "error: ...".
// The reply never contains control characters. For `feed-raw` with a
// readable size it reads exactly width*height bytes from `payload` (fewer
// only when the source ends, which is an error), whatever else is wrong with
// the line; `payload` may be null, then it counts as empty.
std::string runCommand(const std::string& line, ByteSource* payload);

// What a line asks to read after it: the payload size of a `feed-raw` line
// with a readable size; 0 for every other command; -1 for a `feed-raw` line
// whose size cannot be read, after which the bytes that follow cannot be
// told from commands.
long payloadSize(const std::string& line);

// One client's side of the protocol.
class Connection {
 public:
  // `replyLimit`: once *replies holds this many bytes, no further line is
  // run; the bytes after it are held until resume() (a client that sends
  // commands but does not read the replies costs at most the limit and one
  // reply, however many lines it sends at once).
  explicit Connection(size_t replyLimit = SIZE_MAX) : replyLimit(replyLimit) {}

  // Consumes bytes received from the client and appends a reply line (with
  // its newline) to *replies for every line completed, up to the reply
  // limit. Once closed(), all further bytes are ignored.
  void receive(const unsigned char* data, size_t size, std::string* replies);
  // Bytes are held: the caller reads no more from the client until they
  // are consumed by resume().
  bool holding() const { return !held.empty(); }
  // Goes on with the held bytes, up to the reply limit again.
  void resume(std::string* replies);
  // The client has closed its side: a line cut short is not run (it gets an
  // error reply), a payload cut short gets the command's error reply. The
  // connection is closed() afterwards.
  void finish(std::string* replies);
  // True after Finish, or after a `feed-raw` whose size cannot be read:
  // answer what is in *replies, then close the connection.
  bool closed() const { return mode == Mode::kClosed; }

 private:
  enum class Mode { kLine, kSkip, kPayload, kClosed };
  void endLine(std::string* replies);
  void endPayload(std::string* replies);

  const size_t replyLimit;
  Mode mode = Mode::kLine;
  std::string held;  // received bytes not yet consumed, past the reply limit
  std::string pending;
  std::string payloadCommand;  // the `feed-raw` line whose payload is read
  size_t payloadBytes = 0;
  std::vector<unsigned char> payload;
};

}  // namespace ktsim

#endif  // KTSIM_COMMANDS_H
