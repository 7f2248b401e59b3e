#include "live_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "http_reply.h"
#include "live_server_impl.h"
#include "peer_owner.h"
#include "upload.h"

namespace ktcap::live {

namespace {

// What libmicrohttpd may hold for one connection: the request head (at most
// kMaxHeadBytes is taken; a longer one is refused once this fills) and the
// answer's headers and buffer.
constexpr std::size_t kConnectionMemory = 3 * kMaxHeadBytes;
// Seconds without any traffic after which libmicrohttpd closes a connection
// (the watch's deadlines come first; event streams have none of this).
constexpr unsigned kIdleSeconds = 10;

constexpr const char* kActions[] = {"/api/start",      "/api/stop",       "/api/sim/finger",
                                    "/api/sim/attach", "/api/sim/detach", "/api/sim/feed"};

bool isAction(const std::string& path) {
  for (const char* action : kActions) {
    if (path == action) return true;
  }
  return false;
}

// Descriptors open in this process now.
long openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  long count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count > 2 ? count - 3 : 0;  // ".", ".." and the folder's own
}

// Connections that leave kReservedDescriptors to the run. Each may hold a
// second descriptor (a saved capture being sent) besides its socket.
unsigned connectionBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxConnections;
  }
  const long spare = static_cast<long>(limit.rlim_cur) - openDescriptors() - kReservedDescriptors;
  if (spare < 2) return 0;
  return static_cast<unsigned>(std::min<long>(kMaxConnections, spare / 2));
}

}  // namespace

LiveServer::LiveServer(LiveHub& hub, CaptureActions& capture, WatchDeadlines deadlines)
    : impl(std::make_unique<Impl>(hub, capture, deadlines)) {}

LiveServer::~LiveServer() { stop(); }

Status LiveServer::start(const ListenAddress& address, SimulatorActions* simulator) {
  impl->simulator = simulator;
  const std::string token = makeToken();
  if (token.empty()) {
    return Status::error("no random bytes for the live view's token (getrandom failed)");
  }
  impl->limit = connectionBudget();
  if (impl->limit == 0) {
    return Status::error("too few file descriptors left for it (ulimit -n)");
  }

  // The socket is made here: SO_REUSEADDR only (never SO_REUSEPORT, which
  // would let another process of this user bind the same port beside us),
  // and an IPv6 one for IPv6 alone.
  const int family = address.ipv6 ? AF_INET6 : AF_INET;
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Status::error(std::string("cannot make a socket: ") + std::strerror(errno));
  }
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage where{};
  socklen_t length = 0;
  if (address.ipv6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(address.port));
    inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
    length = sizeof *in4;
  }
  // A backlog that other users' connections, each closed as soon as it is
  // taken, cannot fill before the user's own is taken.
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    const int problem = errno;
    ::close(fd);
    return Status::error("cannot listen on " +
                         hostAndPort(address.host, address.ipv6, address.port) + " (" +
                         std::strerror(problem) + ")");
  }
  length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  const int port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&where)->sin_port);
  impl->boundPort = port;
  impl->local = where;
  impl->owner = geteuid();
  impl->policy = std::make_unique<AccessPolicy>(token, allowedHosts(address, port));
  impl->base = "http://" + hostAndPort(address.host, address.ipv6, port) + "/";

  if (!impl->watch.start() || !impl->runner.start()) {
    ::close(fd);
    return Status::error("cannot start the live view's threads");
  }
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  impl->daemon = MHD_start_daemon(
      flags, 0, &Impl::onAccept, impl.get(), &Impl::onRequest, impl.get(), MHD_OPTION_LISTEN_SOCKET,
      fd, MHD_OPTION_CONNECTION_LIMIT, impl->limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      std::min(impl->limit, kMaxConnectionsPerClient), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::onCompleted, impl.get(), MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, impl.get(),
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (impl->daemon == nullptr) {
    ::close(fd);
    impl->runner.stop();
    impl->watch.stop();
    return Status::error("cannot start the live view's HTTP server");
  }
  return Status();
}

std::string LiveServer::url() const {
  return impl->base + "?token=" + (impl->policy ? impl->policy->token() : std::string());
}

std::string LiveServer::baseUrl() const { return impl->base; }

int LiveServer::port() const { return impl->boundPort; }

unsigned LiveServer::connectionLimit() const { return impl->limit; }

void LiveServer::stop() {
  if (impl->daemon == nullptr) return;
  // Every connection waiting for an action gets its answer, every stream
  // its end: nothing stays suspended when the daemon goes.
  impl->runner.stop();
  std::vector<std::weak_ptr<EventStream>> streams;
  {
    std::lock_guard<std::mutex> lock(impl->streamsMutex);
    streams.swap(impl->streams);
  }
  for (const auto& weak : streams) {
    if (const auto stream = weak.lock()) stream->queue()->close(true);
  }
  // The end lines are a few bytes each: a moment to send them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (impl->hub.viewers() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MHD_stop_daemon(impl->daemon);
  impl->daemon = nullptr;
  impl->watch.stop();
}

// Before libmicrohttpd counts a new connection or reads from it: a
// loopback peer must be a socket of the user running kt-capture (root
// being another user unless the run is root's). Another user's is closed
// here, so it holds no place under any limit.
MHD_Result LiveServer::Impl::onAccept(void* cls, const sockaddr* peer, socklen_t) {
  auto* self = static_cast<Impl*>(cls);
  if (!isLoopbackAddress(peer)) return MHD_YES;
  const std::optional<uid_t> owner =
      peerOwner(peer, reinterpret_cast<const sockaddr*>(&self->local));
  return owner && *owner == self->owner ? MHD_YES : MHD_NO;
}

ConnectionWatch::Entry* LiveServer::Impl::entryOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionWatch::Entry*>(info->socket_context) : nullptr;
}

void LiveServer::Impl::onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socketContext = info != nullptr ? self->watch.opened(info->connect_fd) : nullptr;
  } else if (*socketContext != nullptr) {
    // Before libmicrohttpd closes the socket: the watch never touches it after.
    self->watch.closed(static_cast<ConnectionWatch::Entry*>(*socketContext));
    *socketContext = nullptr;
  }
}

void LiveServer::Impl::onCompleted(void* cls, MHD_Connection* connection, void** context,
                                   MHD_RequestTerminationCode) {
  auto* self = static_cast<Impl*>(cls);
  delete static_cast<Exchange*>(*context);
  *context = nullptr;
  self->watch.answered(self->entryOf(connection));
}

MHD_Result LiveServer::Impl::onRequest(void* cls, MHD_Connection* connection, const char* url,
                                       const char* method, const char*, const char* data,
                                       size_t* size, void** context) {
  auto* self = static_cast<Impl*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  try {
    if (exchange == nullptr) {
      return self->begin(connection, url, method, reinterpret_cast<Exchange**>(context));
    }
    if (*size > 0) {
      // libmicrohttpd holds the body to its Content-Length, screened before.
      const std::size_t room =
          exchange->expected - std::min(exchange->expected, exchange->body.size());
      exchange->body.append(data, std::min(*size, room));
      *size = 0;
      return MHD_YES;
    }
    return self->finish(connection, exchange);
  } catch (...) {
    return reply(connection, 500, "internal error", true);
  }
}

// Every request passes here once its head is in, before any body is read.
MHD_Result LiveServer::Impl::begin(MHD_Connection* connection, const std::string& path,
                                   const std::string& method, Exchange** context) {
  const MHD_ConnectionInfo* size =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (size != nullptr && size->header_size > kMaxHeadBytes) {
    return reply(connection, 431,
                 "the request's head is over " + std::to_string(kMaxHeadBytes) + " bytes", true);
  }
  // The browser asks for an icon without the token: no icon, and no error.
  if (path == "/favicon.ico" && (method == "GET" || method == "HEAD") &&
      policy->hostMatches(header(connection, "Host"))) {
    return sendBytes(connection, 204, std::string(), nullptr);
  }
  RequestFacts facts;
  facts.method = method;
  facts.host = header(connection, "Host");
  facts.hasOrigin = lookup(connection, MHD_HEADER_KIND, "Origin") != nullptr;
  facts.origin = header(connection, "Origin");
  facts.token = lookup(connection, MHD_HEADER_KIND, "X-KT-Token") != nullptr
                    ? header(connection, "X-KT-Token")
                    : argument(connection, "token");
  facts.changesState = isAction(path);
  const AccessDecision decision = policy->check(facts);
  if (!decision.allowed) return reply(connection, 403, decision.reason, true);
  if (method == "POST" && !facts.changesState)
    return reply(connection, 404, "no such action", true);

  auto exchange = std::make_unique<Exchange>();
  exchange->path = path;
  exchange->uploadBusy = &uploadBusy;
  MHD_Result refused = MHD_NO;
  const bool screened = screenBody(connection, exchange.get(), &refused);
  if (!screened || exchange->expected == 0) {
    watch.headReceived(entryOf(connection), false);
    if (!screened) return refused;
    if (method != "POST") {
      if (path == "/") return servePage(connection);
      if (path == "/live.css" || path == "/live.js") return serveAsset(connection, path.substr(1));
      if (path == "/api/state") {
        return sendBytes(connection, 200, hub.stateJson(), "application/json");
      }
      if (path == "/api/events") return serveEvents(connection);
      if (path == "/api/image") return serveImage(connection);
      if (path == "/api/capture") return serveCapture(connection);
      return reply(connection, 404, "no such page");
    }
  } else {
    watch.headReceived(entryOf(connection), true);
  }
  *context = exchange.release();
  return MHD_YES;
}

// The body's bounds, from the head alone. True when it may be read; a
// refusal is queued otherwise (and the connection closed, its body unread),
// with libmicrohttpd's answer to that in *refused.
bool LiveServer::Impl::screenBody(MHD_Connection* connection, Exchange* exchange,
                                  MHD_Result* refused) {
  const auto refuse = [connection, refused](int status, const std::string& message) {
    *refused = reply(connection, status, message, true);
    return false;
  };
  const std::string& path = exchange->path;
  const bool post = isAction(path);
  if (lookup(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr) {
    return refuse(411, "send the body with a Content-Length");
  }
  if (lookup(connection, MHD_HEADER_KIND, "Content-Encoding") != nullptr) {
    return refuse(415, "no content coding is taken: send the body as it is");
  }
  const char* lengthText = lookup(connection, MHD_HEADER_KIND, "Content-Length");
  std::size_t length = 0;
  if (lengthText == nullptr) {
    if (post) return refuse(411, "send the body with a Content-Length");
  } else if (!contentLength(lengthText, &length)) {
    return refuse(400, "the Content-Length is not a number");
  }
  const std::size_t limit = !post ? 0 : path == "/api/sim/feed" ? kMaxUploadBytes : kMaxJsonBytes;
  if (length > limit) {
    return refuse(413, limit == 0 ? "this request takes no body"
                                  : "the body is larger than the " + std::to_string(limit) +
                                        " bytes taken here");
  }
  if (post && path.rfind("/api/sim/", 0) == 0 && simulator == nullptr) {
    return refuse(501, "not the simulated SDK");
  }
  if (path == "/api/sim/feed") {
    // Before the body: the scanner must exist, and one upload is read and
    // decoded at a time.
    const std::string scannerId = argument(connection, "scanner");
    if (scannerId.empty()) {
      return refuse(400, "name the scanner: /api/sim/feed?scanner=ID");
    }
    if (!simulator->hasScanner(scannerId)) {
      return refuse(404, "the simulated SDK has no scanner " + scannerId);
    }
    if (length == 0) return refuse(415, "the file is empty");
    bool idle = false;
    if (!uploadBusy.compare_exchange_strong(idle, true)) {
      return refuse(503, "another upload is being read; try again when it is done");
    }
    exchange->holdsUpload = true;
  }
  exchange->expected = length;
  if (length > 0) exchange->body.reserve(length);
  return true;
}

// The whole request is in: its action, run off the event loop.
MHD_Result LiveServer::Impl::finish(MHD_Connection* connection, Exchange* exchange) {
  if (exchange->stage == Exchange::Stage::Body) {
    watch.requestReceived(entryOf(connection));
    std::function<ActionResult()> work;
    ActionResult refusal;
    if (!prepareAction(connection, exchange, &work, &refusal)) return reply(connection, refusal);
    exchange->action = std::make_shared<PendingAction>(pauseOf(connection), std::move(work));
    if (!runner.submit(exchange->action)) {
      return reply(connection, 503, "kt-capture is busy with other requests; try again");
    }
    exchange->stage = Exchange::Stage::Waiting;
  }
  ActionResult result;
  if (!exchange->action->take(&result)) return MHD_YES;  // suspended until it is done
  return reply(connection, result);
}

}  // namespace ktcap::live
