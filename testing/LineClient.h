// LineClient.h - one connection to a Unix-domain socket that speaks a line
// protocol (the simulator's control socket); every read has a deadline.
#ifndef KT_TESTING_LINECLIENT_H
#define KT_TESTING_LINECLIENT_H

#include <chrono>
#include <memory>
#include <string>

namespace kt {
namespace test {

class LineClient {
 public:
  // Generous: only a hang should ever reach it, also under sanitizers.
  static constexpr std::chrono::seconds kReplyDeadline{20};

  // Connects, or returns null (errno tells why).
  static std::unique_ptr<LineClient> connect(const std::string& path);
  ~LineClient() { close(); }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Sends all of `bytes`; false when the connection broke.
  bool send(const std::string& bytes);
  // The next reply line without its newline; "<closed>" when the server
  // closed the connection first ("<partial>..." after an unended line),
  // "<timeout>" when nothing came in time.
  std::string readLine(std::chrono::milliseconds deadline = kReplyDeadline);
  // Sends one command line and returns its reply.
  std::string command(const std::string& line);

  void shutdownWrite();
  void close();

 private:
  explicit LineClient(int socket) : fd(socket) {}
  int fd;              // the connection; -1 once closed
  std::string buffer;  // received bytes not yet returned as lines
};

// A Unix-domain stream socket bound to `path` and, with a backlog of 1 or
// more, listening; -1 when that failed. Its owner closes it. For servers
// that never answer, and for stale socket files (bound, then closed).
int bindUnixSocket(const std::string& path, int backlog);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_LINECLIENT_H
