// socket_test_util.h - helpers for tests of the control socket: a private
// temporary folder, a client whose every read has a deadline, PNG files
// written with libpng, and a look at the process's threads.
#ifndef KTSIM_TESTS_SOCKET_TEST_UTIL_H
#define KTSIM_TESTS_SOCKET_TEST_UTIL_H

#include <dirent.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ktsim_test {

// Generous: only a hang should ever reach it, also under sanitizers.
constexpr std::chrono::seconds kReplyDeadline{20};

// A folder of its own under $TMPDIR (or /tmp), removed with what it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/ktsim-sock-XXXXXX";
    // A socket path must fit sockaddr_un; fall back to /tmp for a long $TMPDIR.
    if (pattern.size() > 60) pattern = "/tmp/ktsim-sock-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connection to a control socket.
class Client {
 public:
  // Connects, or returns null (errno tells why).
  static std::unique_ptr<Client> Connect(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return nullptr;
    }
    return std::unique_ptr<Client>(new Client(fd));
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next reply line without its newline; "<closed>" when the server
  // closed the connection first, "<timeout>" when nothing came in time.
  std::string ReadLine(std::chrono::milliseconds deadline = kReplyDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<timeout>";
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return buffer_.empty() ? "<closed>" : "<partial>" + buffer_;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends one command line and returns its reply.
  std::string Command(const std::string& line) {
    if (!Send(line + "\n")) return "<send failed>";
    return ReadLine();
  }

  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  explicit Client(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
};

// Threads of this process with this name (/proc/self/task/*/comm).
inline int ThreadsNamed(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string comm = ReadFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  closedir(dir);
  return n;
}

constexpr const char* kListenerThread = "ktsim-listen";

// Writes a PNG with libpng's simplified API (no longjmp through this code).
// `format` is a PNG_FORMAT_* value; `colormap` is for the colormap formats.
inline bool WritePng(const std::string& path, int width, int height, png_uint_32 format,
                     const void* pixels, const void* colormap = nullptr, int colormapEntries = 0) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  image.colormap_entries = static_cast<png_uint_32>(colormapEntries);
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap);
  png_image_free(&image);
  return ok != 0;
}

// A PNG file's bytes without the chunks of these types (4-letter names):
// for a 16-bit file that carries no gamma of its own.
inline std::string WithoutChunks(const std::string& png, const std::vector<std::string>& types) {
  std::string out = png.substr(0, 8);
  size_t i = 8;
  while (i + 12 <= png.size()) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(png[i + k]); };
    const size_t length =
        (static_cast<size_t>(byte(0)) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    const std::string type = png.substr(i + 4, 4);
    bool drop = false;
    for (const std::string& t : types) drop = drop || t == type;
    if (!drop) out += png.substr(i, 12 + length);
    i += 12 + length;
  }
  return out;
}

}  // namespace ktsim_test

#endif  // KTSIM_TESTS_SOCKET_TEST_UTIL_H
