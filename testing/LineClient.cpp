#include "testing/LineClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kt {
namespace test {

namespace {

// The address of a socket file; false (errno ENAMETOOLONG) when the path
// does not fit.
bool addressOf(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int bindUnixSocket(const std::string& path, int backlog) {
  sockaddr_un address;
  if (!addressOf(path, &address)) return -1;
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return -1;
  if (bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (backlog > 0 && listen(socketFd, backlog) != 0)) {
    const int error = errno;
    ::close(socketFd);
    errno = error;
    return -1;
  }
  return socketFd;
}

std::unique_ptr<LineClient> LineClient::connect(const std::string& path) {
  sockaddr_un address;
  if (!addressOf(path, &address)) return nullptr;
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return nullptr;
  if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(socketFd);
    errno = error;
    return nullptr;
  }
  return std::unique_ptr<LineClient>(new LineClient(socketFd));
}

bool LineClient::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string LineClient::readLine(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const std::size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "<timeout>";
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;  // interrupted, or the time is up
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return buffer.empty() ? "<closed>" : "<partial>" + buffer;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string LineClient::command(const std::string& line) {
  if (!send(line + "\n")) return "<send failed>";
  return readLine();
}

void LineClient::shutdownWrite() { shutdown(fd, SHUT_WR); }

void LineClient::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace test
}  // namespace kt
