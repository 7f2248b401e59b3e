// tool_env_posix.cpp - kt-capture's ToolEnv on Linux (see tool_env.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/signal_mask.h"
#include "platform/tool_env.h"

namespace ktcap {
namespace {

// A non-blocking pipe: a byte written wakes the poll; a full pipe already
// holds a wake-up. write() is async-signal-safe.
class PipeWakeup : public Wakeup {
 public:
  explicit PipeWakeup(const int (&ends)[2]) : readEnd(ends[0]), writeEnd(ends[1]) {}
  ~PipeWakeup() override {
    close(readEnd);
    close(writeEnd);
  }

  void wake() override {
    const char byte = 0;
    const ssize_t written = write(writeEnd, &byte, 1);
    static_cast<void>(written);
  }

  bool wait(double seconds, bool withInput) override {
    if (seconds < 0.0) seconds = 0.0;
    pollfd fds[2] = {{readEnd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    timespec timeout;
    timespec* limit = nullptr;
    if (std::isfinite(seconds)) {
      timeout.tv_sec = static_cast<time_t>(seconds);
      timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
      limit = &timeout;
    }
    // The only place where SIGINT and SIGTERM are open: ppoll opens them for
    // the wait alone, so the handler never interrupts anything else.
    const int ready = ppoll(fds, withInput ? 2 : 1, limit, signalWaitMask());
    char buffer[64];
    while (read(readEnd, buffer, sizeof buffer) > 0) {
    }
    return withInput && ready > 0 && fds[1].revents != 0;
  }

 private:
  const int readEnd;
  const int writeEnd;
};

class PosixToolEnv : public ToolEnv {
 public:
  std::vector<std::string> arguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  std::string programFolder() override {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }

  int processorCount() override {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return CPU_COUNT(&cpus) > 0 ? CPU_COUNT(&cpus) : 1;
  }

  void* openLibrary(const std::string& path, bool global, std::string* error) override {
    void* library = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (library == nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "unknown error";
    }
    return library;
  }

  void* findLoadedLibrary(const std::string& nameOrPath) override {
    return dlopen(nameOrPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }

  void* findSymbol(void* library, const char* name) override { return dlsym(library, name); }

  void closeLibrary(void* library) override { dlclose(library); }

  void setVariable(const char* name, const std::string& value) override {
    setenv(name, value.c_str(), 1);
  }

  void unsetVariable(const char* name) override { unsetenv(name); }

  std::unique_ptr<Wakeup> makeWakeup(std::string* error) override {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<PipeWakeup>(ends);
  }

  bool stdinOpen() override { return fcntl(STDIN_FILENO, F_GETFL) != -1; }

  bool isTerminal(std::FILE* out) override {
    const int fd = out == nullptr ? STDIN_FILENO : out == stderr ? STDERR_FILENO : STDOUT_FILENO;
    return isatty(fd) == 1;
  }

  int terminalColumns() override {
    winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }

  bool consoleTakesEscapes(std::FILE*) override { return false; }

  void prepareConsole() override { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

  bool readRegularFile(const std::string& path, long long maxBytes,
                       std::vector<unsigned char>* bytes, std::string* why) override {
    // Non-blocking, so that a FIFO's open does not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      *why = "not a regular file";
      close(fd);
      return false;
    }
    if (info.st_size > maxBytes) {
      *why = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
      close(fd);
      return false;
    }
    bytes->resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = n < 0 ? std::strerror(errno) : "it shrank while it was read";
        close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    return true;
  }

  Status checkFolderOwner(const std::string& dir) override {
    const uid_t self = geteuid();
    struct stat link;
    if (lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != self) {
      return Status::error("'" + dir + "' is a link of another user's (uid " +
                           std::to_string(link.st_uid) +
                           "); choose a folder of your own with --out");
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      return Status::error("cannot check '" + dir + "': " + std::strerror(errno));
    }
    if (st.st_uid != self) {
      return Status::error("'" + dir + "' belongs to another user (uid " +
                           std::to_string(st.st_uid) +
                           "), who could read, replace or plant its files; choose a folder of "
                           "your own with --out");
    }
    return Status();
  }

  std::string privateFolderWarning(const std::string& dir) override {
    struct stat st;
    constexpr mode_t kOthers = S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH;
    if (stat(dir.c_str(), &st) != 0 || (st.st_mode & kOthers) == 0) return std::string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const bool write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    const char* who = (st.st_mode & (S_IROTH | S_IWOTH)) != 0 ? "every user" : "its group";
    const std::string can = read && write ? "listed and written in"
                            : write       ? "written in"
                                          : "listed";
    return "warning: '" + dir + "' (mode " + mode + ") can be " + can + " by " + who +
           "; its images are owner-only (0600), but it holds fingerprints: 'chmod 700 " + dir +
           "' makes it private";
  }
};

}  // namespace

ToolEnv* defaultToolEnv() {
  static PosixToolEnv env;
  return &env;
}

}  // namespace ktcap
