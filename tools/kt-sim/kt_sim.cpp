// kt-sim - drives the simulated scanners of a running process through the
// simulator's control socket: one command per run, one reply line.
//
// The arguments become one protocol line (grammar in sdk/sim/README.md); the
// reply is printed without its "ok" (exit 0), or to stderr without its
// "error: " (exit 1). No connection or no reply is exit 1 too; a wrong
// command line is exit 2.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Status.h"
#include "common/decimal.h"
#include "common/printable.h"
#include "ktsim.h"

namespace {

using ktcap::Status;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const char kHelp[] =
    "Usage: kt-sim [--socket PATH] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives the simulated scanners of a process that runs the simulated SDK\n"
    "with a control socket (KTSIM_SCENARIO=\"socket=PATH\", or ktsim_listen).\n"
    "\n"
    "Commands:\n"
    "  attach ID [WxH] [DPI]       attach a scanner (default 300x400, 500 dpi)\n"
    "  detach ID                   detach it\n"
    "  finger ID on|off            place or lift its finger\n"
    "  prints ID KIND[/KIND...]    how its next placements go, in turn: good, blank,\n"
    "                              faint, partial, off-centre, smudged\n"
    "  feed ID FILE.png            its next capture delivers this PNG, as 8-bit gray\n"
    "  feed-raw ID W H FILE|-      its next capture delivers W*H bytes of 8-bit gray,\n"
    "                              read from FILE or standard input\n"
    "  fail ENTRY FROM COUNT CODE  calls of ENTRY (e.g. UFS_CaptureSingleImage) from\n"
    "                              call FROM (N since the last reset, or +N: the Nth\n"
    "                              from now) on, COUNT of them (or all), return CODE\n"
    "  throw ENTRY FROM COUNT      the same calls throw a C++ exception\n"
    "  clear-failures              no more injected failures\n"
    "  delay ENTRY MICROSECONDS    every call of ENTRY sleeps this long first\n"
    "  auto [on|off|ON_MS/OFF_MS]  automatic fingers (on: 500/300), or show the mode\n"
    "  list                        the attached scanners and their state\n"
    "  captures ID                 its capture calls: all so far, and those waiting\n"
    "                              for a finger now\n"
    "  reset                       back to a clean simulator (the socket stays)\n"
    "\n"
    "Options:\n"
    "  --socket PATH       the control socket (default: $KTSIM_SOCKET, else\n"
    "                      $XDG_RUNTIME_DIR/ktsim.sock, else\n"
    "                      ${TMPDIR:-/tmp}/ktsim-UID/ktsim.sock, a folder of this\n"
    "                      user's; /tmp when TMPDIR is too long for a socket)\n"
    "  --default-socket    print that default path, making its folder if needed\n"
    "  --timeout SECONDS   how long to wait for feed-raw's input and the reply\n"
    "                      (default 10)\n"
    "  --version           print the version\n"
    "  -h, --help          this text\n"
    "\n"
    "Prints the reply without its leading \"ok\" (list: the number of scanners,\n"
    "then ID:WxH@DPI:finger=on|off:image=fed|synthetic for each). Connects only\n"
    "to a socket of this user's that no one else may write to. Exit status:\n"
    "0 done, 1 refused (an error reply, no connection or no reply), 2 wrong\n"
    "command line.\n";

struct Usage {
  std::string problem;
};

// An argument that becomes one word of the line: no blanks, no line breaks.
bool isWord(const std::string& s) {
  return !s.empty() && s.find_first_of(" \t\r\n") == std::string::npos;
}

bool parseSide(const std::string& s, int* out) {
  return ktcap::parseDecimal(s, 1, KTSIM_MAX_IMAGE_SIDE, out);
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

enum class InputStatus { kExact, kShort, kLong, kOpen, kError };

// Reads exactly `need` bytes from fd into *out, then makes sure the input
// ends there: one more byte is too many (kLong), an input that neither ends
// nor sends more before the deadline is kOpen, and so is one that sends too
// little before the deadline. Never holds more than need + 1 bytes, so an
// endless input (/dev/zero, `yes |`) costs no memory and no time.
InputStatus readExactly(int fd, size_t need, Clock::time_point end, std::string* out) {
  out->assign(need, '\0');
  size_t have = 0;
  char extra = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, millisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return InputStatus::kError;
    if (ready == 0) return InputStatus::kOpen;
    char* into = have < need ? &(*out)[have] : &extra;
    const ssize_t n = read(fd, into, have < need ? need - have : 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return InputStatus::kError;
    if (n == 0) {
      out->resize(have);
      return have == need ? InputStatus::kExact : InputStatus::kShort;
    }
    if (have == need) return InputStatus::kLong;
    have += static_cast<size_t>(n);
  }
}

// What is sent: the line, and for feed-raw the pixels after it.
struct Request {
  std::string line;
  std::string payload;
};

// Builds the request from the command's words; a problem with the command
// line throws Usage, one with a file is returned as an error (a refusal).
// `end` bounds the wait for the input of feed-raw.
Status buildRequest(const std::vector<std::string>& args, Clock::time_point end, Request* request) {
  struct Shape {
    const char* name;
    size_t minArgs, maxArgs;  // after the command word
  };
  static const Shape kShapes[] = {
      {"attach", 1, 3},         {"detach", 1, 1},   {"finger", 2, 2}, {"prints", 2, 2},
      {"feed", 2, 2},           {"feed-raw", 4, 4}, {"fail", 4, 4},   {"throw", 3, 3},
      {"clear-failures", 0, 0}, {"delay", 2, 2},    {"auto", 0, 1},   {"list", 0, 0},
      {"captures", 1, 1},       {"reset", 0, 0},
  };
  const std::string& command = args[0];
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (command == s.name) shape = &s;
  }
  if (shape == nullptr) throw Usage{"unknown command \"" + command + "\""};
  const size_t n = args.size() - 1;
  if (n < shape->minArgs || n > shape->maxArgs) {
    throw Usage{"wrong number of arguments for " + command};
  }
  if (command == "feed") {
    // The simulator opens the file in its own working folder: send an
    // absolute path. The path is the rest of the line, blanks and all.
    std::string path = args[2];
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) {
      throw Usage{"the file name must not be empty or hold a line break"};
    }
    if (!isWord(args[1])) throw Usage{"\"" + args[1] + "\" is not one word"};
    if (path[0] != '/') {
      std::vector<char> cwd(4096);
      if (getcwd(cwd.data(), cwd.size()) == nullptr) {
        return Status::error(std::string("cannot tell the working folder: ") +
                             std::strerror(errno));
      }
      path = std::string(cwd.data()) + "/" + path;
    }
    request->line = "feed " + args[1] + " " + path;
    return Status();
  }
  std::vector<std::string> words(args.begin(), args.end());
  if (command == "feed-raw") words.pop_back();  // the file is not sent by name
  for (const std::string& w : words) {
    if (!isWord(w)) throw Usage{"\"" + w + "\" is not one word"};
  }
  for (const std::string& w : words) request->line += (request->line.empty() ? "" : " ") + w;
  if (command == "feed-raw") {
    int width = 0, height = 0;
    if (!parseSide(args[2], &width) || !parseSide(args[3], &height)) {
      throw Usage{"feed-raw needs W and H from 1 to 8192"};
    }
    const std::string& file = args[4];
    const int fd = file == "-" ? 0 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Status::error("cannot open " + file + ": " + std::strerror(errno));
    }
    const size_t need = static_cast<size_t>(width) * height;
    const InputStatus status = readExactly(fd, need, end, &request->payload);
    const int readErrno = errno;
    if (fd != 0) close(fd);
    const std::string name = file == "-" ? std::string("standard input") : file;
    const std::string size = args[2] + "x" + args[3] + " needs " + std::to_string(need);
    switch (status) {
      case InputStatus::kExact:
        break;
      case InputStatus::kShort:
        return Status::error(name + " has " + std::to_string(request->payload.size()) + " bytes; " +
                             size);
      case InputStatus::kLong:
        return Status::error(name + " has more bytes than " + size);
      case InputStatus::kOpen:
        return Status::error(name + " did not end within the timeout; " + size);
      case InputStatus::kError:
        return Status::error("cannot read " + file + ": " + std::strerror(readErrno));
    }
  }
  return Status();
}

// Sends everything before the deadline; false if the peer went away or time ran out.
bool sendAll(int fd, const std::string& bytes, Clock::time_point end) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, millisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class ReplyStatus { kLine, kClosed, kTimeout, kError };

ReplyStatus readReply(int fd, Clock::time_point end, std::string* line) {
  std::string buffer;
  for (;;) {
    const size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      *line = buffer.substr(0, newline);
      return ReplyStatus::kLine;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, millisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReplyStatus::kError;
    if (ready == 0) return ReplyStatus::kTimeout;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return ReplyStatus::kError;
    if (n == 0) return ReplyStatus::kClosed;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

int refuse(const std::string& message) {
  std::fprintf(stderr, "kt-sim: %s\n", ktcap::printable(message).c_str());
  return kExitRefused;
}

// The longest path a socket can be bound at (sun_path, its NUL left out).
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// What the user can do when the default place cannot be used.
const char* const kWayOut =
    "; name a socket with --socket PATH (or KTSIM_SOCKET), or set XDG_RUNTIME_DIR to a folder of "
    "your own";

// The socket's default place: the user's runtime folder, or, where there is
// none (as under `su -`), a folder of the user's own under $TMPDIR or /tmp, made
// owner-only. A place whose socket path would be too long to bind (a long
// TMPDIR) is passed over for the next. An existing folder is taken only when
// it is a real folder of this user's that no one else may enter; otherwise
// the error says why and what to do instead.
Status defaultSocketPath(std::string* path) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string inRuntime = std::string(runtime) + "/ktsim.sock";
    if (inRuntime.size() <= kMaxSocketPath) {
      *path = inRuntime;
      return Status();
    }
  }
  const uid_t uid = getuid();
  const std::string name = "/ktsim-" + std::to_string(uid);
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if ((base + name + "/ktsim.sock").size() > kMaxSocketPath) base = "/tmp";
  const std::string folder = base + name;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::error("cannot make " + folder + ": " + std::strerror(errno) + kWayOut);
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    return Status::error("cannot check " + folder + ": " + std::strerror(errno) + kWayOut);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0077) != 0) {
    const std::string why =
        !S_ISDIR(st.st_mode) ? "is not a folder"
        : st.st_uid != uid   ? "belongs to uid " + std::to_string(st.st_uid) + ", not to this user"
                             : "may be entered by other users";
    return Status::error(folder + " " + why + kWayOut);
  }
  *path = folder + "/ktsim.sock";
  return Status();
}

// A socket of this user's that no one else may write to (and so connect
// to): whoever could put a socket at the path must not receive the
// commands and pixels sent; an error says why not.
Status checkSocket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Status();  // connect says why
  if (!S_ISSOCK(st.st_mode)) return Status::error(path + " is not a socket");
  if (st.st_uid != getuid()) {
    return Status::error(path + " belongs to uid " + std::to_string(st.st_uid) +
                         ", not to this user");
  }
  if ((st.st_mode & 0022) != 0) return Status::error(path + " may be written by other users");
  return Status();
}

// The listener at the other end runs as this user.
Status checkPeer(int fd, const std::string& path) {
  ucred peer;
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return Status::error("cannot tell who listens on " + path + ": " + std::strerror(errno));
  }
  if (peer.uid != getuid()) {
    return Status::error("the listener on " + path + " runs as uid " + std::to_string(peer.uid) +
                         ", not as this user");
  }
  return Status();
}

int run(int argc, char** argv) {
  std::string socketPath;
  bool socketGiven = false;
  int timeoutSeconds = 10;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const std::string& option) -> std::string {
      if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0) {
        return arg.substr(option.size() + 1);
      }
      if (i + 1 >= argc) throw Usage{option + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      std::printf("kt-sim %s\n", KT_SIM_VERSION);
      return kExitOk;
    }
    if (arg == "--default-socket") {
      std::string path;
      const Status found = defaultSocketPath(&path);
      if (!found.ok()) return refuse(found.message());
      std::printf("%s\n", ktcap::printable(path).c_str());
      return kExitOk;
    }
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--socket" || arg.rfind("--socket=", 0) == 0) {
      socketPath = value("--socket");
      socketGiven = true;
    } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
      const std::string text = value("--timeout");
      char* end = nullptr;
      const long seconds = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
        throw Usage{"--timeout needs whole seconds from 1 to 3600"};
      }
      timeoutSeconds = static_cast<int>(seconds);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw Usage{"unknown option " + arg};
    } else {
      break;
    }
  }
  if (i >= argc) throw Usage{"no command"};
  const std::vector<std::string> args(argv + i, argv + argc);
  if (!socketGiven) {
    const char* env = std::getenv("KTSIM_SOCKET");
    if (env != nullptr && env[0] != '\0') {
      socketPath = env;
      if (socketPath.size() > kMaxSocketPath) {
        return refuse("KTSIM_SOCKET names a path of " + std::to_string(socketPath.size()) +
                      " bytes; a socket path is 1 to " + std::to_string(kMaxSocketPath) + " bytes");
      }
    } else {
      const Status found = defaultSocketPath(&socketPath);
      if (!found.ok()) return refuse("no control socket: " + found.message());
    }
  }
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    throw Usage{"the socket path must be 1 to " + std::to_string(kMaxSocketPath) + " bytes"};
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

  // One deadline for the whole run: the input of feed-raw and the reply.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(timeoutSeconds);
  Request request;
  const Status built = buildRequest(args, end, &request);
  if (!built.ok()) return refuse(built.message());

  const Status ours = checkSocket(socketPath);
  if (!ours.ok()) return refuse(ours.message() + "; not connecting");
  // Non-blocking from the start: a connect to a listener whose backlog is
  // full fails at once instead of waiting for ever.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return refuse(std::string("cannot make a socket: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    close(fd);
    if (err == EAGAIN) return refuse(socketPath + " is busy: its listener takes no more clients");
    return refuse("cannot connect to " + socketPath + ": " + std::strerror(err));
  }
  // The file looked at may have been swapped since: the listener itself
  // must be this user's before anything is sent.
  const Status peer = checkPeer(fd, socketPath);
  if (!peer.ok()) {
    close(fd);
    return refuse(peer.message() + "; nothing sent");
  }
  // A send cut short is no verdict yet: the simulator may have answered
  // (and closed) before taking everything, so the reply is read anyway.
  sendAll(fd, request.line + "\n" + request.payload, end);
  std::string reply;
  const ReplyStatus status = readReply(fd, end, &reply);
  const int readErrno = errno;
  close(fd);
  switch (status) {
    case ReplyStatus::kLine:
      break;
    case ReplyStatus::kTimeout:
      return refuse("no reply from " + socketPath + " within " + std::to_string(timeoutSeconds) +
                    " s");
    case ReplyStatus::kClosed:
      return refuse(socketPath + " closed the connection without a reply");
    case ReplyStatus::kError:
      return refuse("cannot read the reply from " + socketPath + ": " + std::strerror(readErrno));
  }
  if (reply == "ok") return kExitOk;
  if (reply.rfind("ok ", 0) == 0) {
    std::printf("%s\n", ktcap::printable(reply.substr(3)).c_str());
    return kExitOk;
  }
  if (reply.rfind("error: ", 0) == 0) return refuse(reply.substr(7));
  return refuse("unexpected reply: " + reply);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Usage& usage) {
    std::fprintf(stderr, "kt-sim: %s\nTry 'kt-sim --help'.\n",
                 ktcap::printable(usage.problem).c_str());
    return kExitUsage;
  }
}
