// listener.cpp - the control socket (see listener.h).
//
// One thread serves every client with poll(): the listening socket, a
// self-pipe that wakes it to stop, and up to kMaxClients connections, each
// non-blocking with its own protocol state (Connection) and its own queue of
// unsent replies, bounded: past kMaxUnsent queued, no further line of that
// client runs until it reads. A client that stalls, mid-line or mid-payload, holds only
// its own slot. The thread blocks every signal, so a host's signals go to
// the host's threads.
#include "listener.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"

namespace ktsim {
namespace {

using ktcap::Status;

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxClients = 8;
constexpr size_t kReadChunk = 65536;
// A client that does not read its replies is not read from until it does.
constexpr size_t kMaxUnsent = 1 << 20;
constexpr int kBacklog = 16;
// After accept() fails for want of descriptors, the pending connection stays
// and the socket stays readable: wait a little instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string errnoText(int err) { return std::strerror(err); }

struct Client {
  int fd = -1;
  Connection connection{kMaxUnsent};
  std::string unsent;
};

// The file a socket was bound to, so that only that file is ever removed.
struct SocketFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;

  void removeIfUnchanged() const {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
        st.st_ino == ino) {
      unlink(path.c_str());
    }
  }
};

class Listener {
 public:
  Listener(int listenFd, int wakeRead, int wakeWrite, SocketFile file)
      : listenFd(listenFd), wakeRead(wakeRead), wakeWrite(wakeWrite), file(std::move(file)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  ~Listener() {
    if (thread.joinable()) {
      const char byte = 1;
      while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    file.removeIfUnchanged();
    close(listenFd);
    close(wakeRead);
    close(wakeWrite);
  }

  // Starts the thread with every signal blocked (it inherits the mask).
  // Throws std::system_error when no thread can be made.
  void start() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      thread = std::thread([this] { run(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Named from here, so the name is there once the listener is started.
    pthread_setname_np(thread.native_handle(), "ktsim-listen");
  }

  const std::string& path() const { return file.path; }
  pid_t owner() const { return ownerPid; }

 private:
  void run() {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<unsigned char> buffer(kReadChunk);
    Clock::time_point acceptPausedUntil = Clock::time_point::min();
    std::vector<pollfd> fds;
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool accepting = now >= acceptPausedUntil;
      fds.clear();
      fds.push_back({wakeRead, POLLIN, 0});
      fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
      for (const auto& c : clients) {
        short events = 0;
        if (reads(*c)) events |= POLLIN;
        if (!c->unsent.empty()) events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
      }
      int timeoutMs = -1;
      if (!accepting) {
        timeoutMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(acceptPausedUntil - now).count() +
            1);
      }
      if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
        if (errno == EINTR) continue;
        const std::string line = "ktsim: control socket " + file.path +
                                 " stops serving: poll: " + errnoText(errno) + "\n";
        std::fputs(line.c_str(), stderr);
        break;
      }
      if (fds[0].revents != 0) break;  // asked to stop
      // Clients first: fds[2 + i] belongs to clients[i] until accepts add more.
      size_t kept = 0;
      for (size_t i = 0; i < clients.size(); ++i) {
        if (serve(*clients[i], fds[2 + i].revents, &buffer)) {
          clients[kept++] = std::move(clients[i]);
        } else {
          close(clients[i]->fd);
        }
      }
      clients.resize(kept);
      if ((fds[1].revents & POLLIN) != 0 && !accept(&clients)) {
        acceptPausedUntil = Clock::now() + kAcceptPause;
      }
    }
    for (const auto& c : clients) close(c->fd);
  }

  // Reads what came, answers, sends what can be sent. False when the
  // connection is done with and is to be closed.
  // Whether more is read from the client: not while its replies are past
  // the limit or the lines already read wait for them to go.
  static bool reads(const Client& c) {
    return !c.connection.closed() && !c.connection.holding() && c.unsent.size() < kMaxUnsent;
  }

  // Runs the lines held back while the replies were past the limit, once
  // there is room again.
  static void resumeHeld(Client& c) {
    if (c.connection.holding() && c.unsent.size() < kMaxUnsent) c.connection.resume(&c.unsent);
  }

  static bool serve(Client& c, short revents, std::vector<unsigned char>* buffer) {
    resumeHeld(c);
    if (reads(c) && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = recv(c.fd, buffer->data(), buffer->size(), 0);
      if (n > 0) {
        c.connection.receive(buffer->data(), static_cast<size_t>(n), &c.unsent);
      } else if (n == 0) {
        c.connection.finish(&c.unsent);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
    while (!c.unsent.empty()) {
      const ssize_t n = send(c.fd, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.unsent.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return false;  // the client is gone
      }
    }
    resumeHeld(c);
    return !(c.connection.closed() && c.unsent.empty());
  }

  // Takes every pending connection; one past the limit gets an error line and
  // is closed. False when accept() fails for want of resources.
  bool accept(std::vector<std::unique_ptr<Client>>* clients) {
    for (;;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return false;
      }
      if (clients->size() >= kMaxClients) {
        static const char kFull[] = "error: too many clients (limit 8)\n";
        const ssize_t ignored = send(fd, kFull, sizeof kFull - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        close(fd);
        continue;
      }
      auto client = std::make_unique<Client>();
      client->fd = fd;
      clients->push_back(std::move(client));
    }
  }

  const int listenFd;
  const int wakeRead;
  const int wakeWrite;
  const SocketFile file;
  const pid_t ownerPid = getpid();
  std::thread thread;
};

// Guards gListener; held through start and stop, never by the listener's
// thread. (std::mutex is trivially destructible here, so nothing of it is
// left to run after the library is unloaded.)
std::mutex gMutex;
Listener* gListener = nullptr;

class Fd {
 public:
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd; }
  int release() {
    const int released = fd;
    fd = -1;
    return released;
  }

 private:
  int fd;
};

// A path is free for the socket when nothing is there, or a socket nobody
// listens on any more (a stale one: it is removed). Anything else is refused
// and left alone; lstat, so a symlink is refused, not followed.
Status claimPath(const std::string& path, const sockaddr_un& address) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return Status::error("cannot check control socket " + path + ": " + errnoText(errno));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Status::error("control socket " + path + " exists and is not a socket; not listening");
  }
  Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) {
    return Status::error("cannot make a socket: " + errnoText(errno));
  }
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN || errno == EINPROGRESS) {
    return Status::error("control socket " + path +
                         " is in use by another listener; not listening");
  }
  if (errno != ECONNREFUSED) {
    return Status::error("cannot check control socket " + path + ": " + errnoText(errno));
  }
  // Stale. Remove it only if it is still the socket just looked at.
  const SocketFile stale{path, st.st_dev, st.st_ino};
  stale.removeIfUnchanged();
  return Status();
}

Status openListener(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return Status::error("control socket path must be 1 to " +
                         std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  Status claimed = claimPath(path, address);
  if (!claimed.ok()) return claimed;

  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    return Status::error("cannot make a socket: " + errnoText(errno));
  }
  // The file gets its mode from the umask at bind: owner read and write
  // only, whatever the process's umask. (umask is process-wide; another
  // thread creating a file in this instant gets a stricter mode, never a
  // looser one.)
  const mode_t previous = umask(0177);
  const int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindErrno = errno;
  umask(previous);
  if (bound != 0) {
    return Status::error("cannot create control socket " + path + ": " + errnoText(bindErrno));
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return Status::error("control socket " + path + " vanished after it was created");
  }
  const SocketFile file{path, st.st_dev, st.st_ino};
  if ((st.st_mode & 0077) != 0) {
    file.removeIfUnchanged();
    return Status::error("control socket " + path + " could not be made owner-only");
  }
  if (listen(fd.get(), kBacklog) != 0) {
    Status failed =
        Status::error("cannot listen on control socket " + path + ": " + errnoText(errno));
    file.removeIfUnchanged();
    return failed;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    Status failed = Status::error("cannot make a pipe: " + errnoText(errno));
    file.removeIfUnchanged();
    return failed;
  }
  auto listener = std::make_unique<Listener>(fd.release(), wake[0], wake[1], file);
  try {
    listener->start();
  } catch (const std::system_error& e) {
    // The destructor removes the socket and closes the rest.
    return Status::error(std::string("cannot start the listener thread: ") + e.what());
  }
  gListener = listener.release();
  return Status();
}

}  // namespace

Status startListener(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gListener != nullptr) {
    return Status::error("already listening on " + gListener->path() + "; not listening on " +
                         path);
  }
  return openListener(path);
}

void stopListener() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gListener != nullptr && gListener->owner() != getpid()) {
    // A forked child (exiting, say): the thread, the socket and the wake
    // pipe's other end are the parent's. Let go without touching them.
    gListener = nullptr;
    return;
  }
  delete gListener;
  gListener = nullptr;
}

bool listenerRunning(std::string* path) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gListener == nullptr) return false;
  if (path != nullptr) *path = gListener->path();
  return true;
}

}  // namespace ktsim
