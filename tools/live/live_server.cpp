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
#include <nlohmann/json.hpp>

#include "action_runner.h"
#include "assets.h"
#include "connection_watch.h"
#include "event_stream.h"
#include "upload.h"

namespace ktcap::live {

namespace {

using Json = nlohmann::json;

// Replaced by the token in the page, so that its own requests carry it.
constexpr const char* kTokenMark = "{{token}}";
// What libmicrohttpd may hold for one connection: the request head (at most
// kMaxHeadBytes is taken; a longer one is refused once this fills) and the
// answer's headers and buffer.
constexpr std::size_t kConnectionMemory = 3 * kMaxHeadBytes;
// Seconds without any traffic after which libmicrohttpd closes a connection
// (the watch's deadlines come first; event streams have none of this).
constexpr unsigned kIdleSeconds = 10;
// A viewer's socket buffer: a stream that is not read fills it soon.
constexpr int kStreamSendBuffer = 16 * 1024;

constexpr const char* kActions[] = {"/api/start",      "/api/stop",       "/api/sim/finger",
                                    "/api/sim/attach", "/api/sim/detach", "/api/sim/feed"};

bool isAction(const std::string& path) {
  for (const char* action : kActions) {
    if (path == action) return true;
  }
  return false;
}

const char* lookup(MHD_Connection* connection, MHD_ValueKind kind, const char* key) {
  return MHD_lookup_connection_value(connection, kind, key);
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = lookup(connection, MHD_HEADER_KIND, name);
  return value != nullptr ? value : std::string();
}

std::string argument(MHD_Connection* connection, const char* name) {
  const char* value = lookup(connection, MHD_GET_ARGUMENT_KIND, name);
  return value != nullptr ? value : std::string();
}

void addCommonHeaders(MHD_Response* response) {
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(
      response, "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

MHD_Result queue(MHD_Connection* connection, int status, MHD_Response* response, const char* type,
                 bool close) {
  if (response == nullptr) return MHD_NO;
  addCommonHeaders(response);
  if (type != nullptr) MHD_add_response_header(response, "Content-Type", type);
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result sendBytes(MHD_Connection* connection, int status, const std::string& bytes,
                     const char* type, bool close = false) {
  MHD_Response* response = MHD_create_response_from_buffer(
      bytes.size(), const_cast<char*>(bytes.data()), MHD_RESPMEM_MUST_COPY);
  return queue(connection, status, response, type, close);
}

// A JSON answer: {"ok": true}, or {"error": message}. A refusal before the
// body was read closes the connection, whose rest is not read.
MHD_Result reply(MHD_Connection* connection, int status, const std::string& message,
                 bool close = false) {
  const Json body = status < 300 ? Json{{"ok", true}} : Json{{"error", message}};
  return sendBytes(connection, status, body.dump(-1, ' ', false, Json::error_handler_t::replace),
                   "application/json", close);
}

MHD_Result reply(MHD_Connection* connection, const ActionResult& result) {
  return reply(connection, result.status, result.message);
}

// A JSON object body, or the reason it is not one.
bool parseObject(const std::string& text, Json* out, ActionResult* refusal) {
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    *refusal = {400, "the body must be a JSON object"};
    return false;
  }
  *out = std::move(body);
  return true;
}

bool stringField(const Json& body, const char* name, ActionResult* refusal, std::string* out) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) {
    *refusal = {400, std::string("\"") + name + "\" must be a non-empty string"};
    return false;
  }
  *out = found->get<std::string>();
  return true;
}

// A whole number field, absent meaning `fallback`; `what` names it in the
// refusal as the page's form does.
bool intField(const Json& body, const char* name, int fallback, int low, int high,
              const std::string& what, ActionResult* refusal, int* out) {
  const auto found = body.find(name);
  if (found == body.end()) {
    *out = fallback;
    return true;
  }
  if (!found->is_number_integer() || found->get<long long>() < low ||
      found->get<long long>() > high) {
    *refusal = {400, what + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high)};
    return false;
  }
  *out = static_cast<int>(found->get<long long>());
  return true;
}

// A Content-Length value, when it is a plain decimal number.
bool contentLength(const std::string& text, std::size_t* out) {
  if (text.empty() || text.size() > 12) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *out = value;
  return true;
}

// Scanner IDs the simulator takes: 1 to 128 printable ASCII characters, no blanks.
bool validScannerId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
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

// One request, from its head to its answer.
struct Exchange {
  ~Exchange() {
    if (holdsUpload) uploadBusy->store(false);
  }

  enum class Stage { Body, Waiting };
  Stage stage = Stage::Body;
  std::string path;
  std::size_t expected = 0;  // the body's Content-Length
  std::string body;
  std::shared_ptr<PendingAction> action;
  std::atomic<bool>* uploadBusy = nullptr;
  bool holdsUpload = false;  // the one upload being read is this one's
};

struct LiveServer::Impl {
  Impl(LiveHub& hub, CaptureActions& capture) : hub(hub), capture(capture) {}

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* data,
                              size_t* size, void** context);
  static void onCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code);
  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);

  MHD_Result begin(MHD_Connection* connection, const std::string& path, const std::string& method,
                   Exchange** context);
  bool screenBody(MHD_Connection* connection, Exchange* exchange, MHD_Result* refused);
  MHD_Result finish(MHD_Connection* connection, Exchange* exchange);
  bool prepareAction(MHD_Connection* connection, Exchange* exchange,
                     std::function<ActionResult()>* work, ActionResult* refusal);
  MHD_Result servePage(MHD_Connection* connection);
  MHD_Result serveAsset(MHD_Connection* connection, const std::string& name);
  MHD_Result serveEvents(MHD_Connection* connection);
  MHD_Result serveImage(MHD_Connection* connection);
  MHD_Result serveCapture(MHD_Connection* connection);
  ConnectionWatch::Entry* entryOf(MHD_Connection* connection);

  LiveHub& hub;
  CaptureActions& capture;
  // Set by start() before the daemon runs, constant afterwards.
  SimulatorActions* simulator = nullptr;
  std::unique_ptr<AccessPolicy> policy;
  std::string base;
  int boundPort = 0;
  unsigned limit = 0;
  MHD_Daemon* daemon = nullptr;  // start() and stop() only, on the owner's thread
  ConnectionWatch watch;
  ActionRunner runner;
  std::atomic<bool> uploadBusy{false};  // an upload's body is being read or decoded
  std::mutex streamsMutex;
  std::vector<std::weak_ptr<EventStream>> streams;  // guarded by streamsMutex; to end at stop()
};

namespace {

// What the event stream's response holds.
struct StreamHolder {
  LiveHub* hub;
  std::shared_ptr<EventStream> stream;
};

ssize_t readStream(void* cls, std::uint64_t, char* out, std::size_t max) {
  return static_cast<StreamHolder*>(cls)->stream->read(out, max);
}

void freeStream(void* cls) {
  auto* holder = static_cast<StreamHolder*>(cls);
  holder->stream->finish();
  holder->hub->unsubscribe(holder->stream->queue());
  delete holder;
}

void freeFrame(void* cls) { delete static_cast<std::shared_ptr<const Frame>*>(cls); }

}  // namespace

LiveServer::LiveServer(LiveHub& hub, CaptureActions& capture)
    : impl(std::make_unique<Impl>(hub, capture)) {}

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
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || listen(fd, 64) != 0) {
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
  impl->policy = std::make_unique<AccessPolicy>(token, allowedHosts(address, port));
  impl->base = "http://" + hostAndPort(address.host, address.ipv6, port) + "/";

  if (!impl->watch.start() || !impl->runner.start()) {
    ::close(fd);
    return Status::error("cannot start the live view's threads");
  }
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  impl->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::onRequest, impl.get(), MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, impl->limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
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
    exchange->action = std::make_shared<PendingAction>(connection, std::move(work));
    if (!runner.submit(exchange->action)) {
      return reply(connection, 503, "kt-capture is busy with other requests; try again");
    }
    exchange->stage = Exchange::Stage::Waiting;
  }
  ActionResult result;
  if (!exchange->action->take(&result)) return MHD_YES;  // suspended until it is done
  return reply(connection, result);
}

// The action a POST asks for, checked; false with the refusal.
bool LiveServer::Impl::prepareAction(MHD_Connection* connection, Exchange* exchange,
                                     std::function<ActionResult()>* work, ActionResult* refusal) {
  const std::string& path = exchange->path;
  if (path == "/api/sim/feed") {
    const std::string scannerId = argument(connection, "scanner");
    int width = 0;
    int height = 0;
    const Status sides = pngSides(exchange->body, &width, &height);
    if (!sides.ok()) {
      *refusal = {415, sides.message()};
      return false;
    }
    auto bytes = std::make_shared<std::string>(std::move(exchange->body));
    SimulatorActions* sim = simulator;
    *work = [sim, scannerId, bytes]() -> ActionResult {
      GrayImage image;
      const Status decoded = decodeUpload(*bytes, &image);
      if (!decoded.ok()) {
        const std::string& why = decoded.message();
        return {why.find("pixels") != std::string::npos ? 413 : 415, why};
      }
      bytes->clear();
      bytes->shrink_to_fit();
      return sim->feed(scannerId, image);
    };
    return true;
  }
  Json body;
  std::string id;
  if (!parseObject(exchange->body, &body, refusal)) return false;
  if (path == "/api/start" || path == "/api/stop") {
    if (!stringField(body, "sensor", refusal, &id)) return false;
    CaptureActions* run = &capture;
    const bool start = path == "/api/start";
    *work = [run, id, start] { return start ? run->startCapture(id) : run->stopCapture(id); };
    return true;
  }
  if (!stringField(body, "scanner", refusal, &id)) return false;
  SimulatorActions* sim = simulator;
  if (path == "/api/sim/finger") {
    const auto on = body.find("on");
    if (on == body.end() || !on->is_boolean()) {
      *refusal = {400, "\"on\" must be true or false"};
      return false;
    }
    const bool placed = on->get<bool>();
    *work = [sim, id, placed] { return sim->setFinger(id, placed); };
    return true;
  }
  if (path == "/api/sim/detach") {
    *work = [sim, id] { return sim->detach(id); };
    return true;
  }
  // /api/sim/attach
  int width = 0;
  int height = 0;
  int dpi = 0;
  const std::string side = "each side of the size (WIDTHxHEIGHT)";
  if (!intField(body, "width", 300, 1, kMaxUploadSide, side, refusal, &width) ||
      !intField(body, "height", 400, 1, kMaxUploadSide, side, refusal, &height) ||
      !intField(body, "dpi", 500, 50, 5000, "the dpi", refusal, &dpi)) {
    return false;
  }
  if (!validScannerId(id)) {
    *refusal = {400, "a scanner ID is 1 to 128 printable ASCII characters, no blanks"};
    return false;
  }
  *work = [sim, id, width, height, dpi] { return sim->attach(id, width, height, dpi); };
  return true;
}

MHD_Result LiveServer::Impl::servePage(MHD_Connection* connection) {
  const Asset* page = findAsset("index.html");
  if (page == nullptr) return reply(connection, 500, "the page is missing from this build");
  std::string text(reinterpret_cast<const char*>(page->data), page->size);
  for (std::size_t at = text.find(kTokenMark); at != std::string::npos;
       at = text.find(kTokenMark, at)) {
    text.replace(at, std::strlen(kTokenMark), policy->token());
  }
  return sendBytes(connection, 200, text, page->type);
}

MHD_Result LiveServer::Impl::serveAsset(MHD_Connection* connection, const std::string& name) {
  const Asset* asset = findAsset(name);
  if (asset == nullptr) return reply(connection, 404, "no such file");
  MHD_Response* response = MHD_create_response_from_buffer(
      asset->size, const_cast<unsigned char*>(asset->data), MHD_RESPMEM_PERSISTENT);
  return queue(connection, 200, response, asset->type, false);
}

MHD_Result LiveServer::Impl::serveEvents(MHD_Connection* connection) {
  std::string first;
  std::shared_ptr<ClientQueue> viewerQueue = hub.subscribe(&first);
  if (!viewerQueue) {
    return reply(connection, 503, "too many viewers (at most " + std::to_string(kMaxViewers) + ")");
  }
  // The page reconnects two seconds after a lost stream.
  auto stream = std::make_shared<EventStream>(connection, viewerQueue, "retry: 2000\n\n" + first);
  const std::weak_ptr<EventStream> weak = stream;
  viewerQueue->setWaker([weak] {
    if (const auto live = weak.lock()) live->wake();
  });
  auto* holder = new StreamHolder{&hub, stream};
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &readStream, holder, &freeStream);
  if (response == nullptr) {
    freeStream(holder);
    return MHD_NO;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info != nullptr) {
    setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer,
               sizeof kStreamSendBuffer);
  }
  // The watch keeps the stream's own deadline; the idle timeout would end
  // a quiet stream.
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
  watch.carries(entryOf(connection), stream);
  {
    std::lock_guard<std::mutex> lock(streamsMutex);
    streams.erase(std::remove_if(streams.begin(), streams.end(),
                                 [](const std::weak_ptr<EventStream>& s) { return s.expired(); }),
                  streams.end());
    streams.push_back(weak);
  }
  MHD_add_response_header(response, "X-Accel-Buffering", "no");
  return queue(connection, 200, response, "text/event-stream", true);
}

MHD_Result LiveServer::Impl::serveImage(MHD_Connection* connection) {
  const std::shared_ptr<const Frame> frame = hub.latest(argument(connection, "sensor"));
  if (!frame) return reply(connection, 404, "no image of that sensor yet");
  auto* keep = new std::shared_ptr<const Frame>(frame);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      frame->png.size(), const_cast<unsigned char*>(frame->png.data()), &freeFrame, keep);
  if (response == nullptr) {
    delete keep;
    return MHD_NO;
  }
  MHD_add_response_header(response, "X-KT-Image-Number", std::to_string(frame->number).c_str());
  return queue(connection, 200, response, "image/png", false);
}

// The file this run wrote, opened from the captures folder without
// following a link, and only while it is still that file: no more than
// the bytes written are sent.
MHD_Result LiveServer::Impl::serveCapture(MHD_Connection* connection) {
  const std::string number = argument(connection, "n");
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9' || n > 100000) {
      n = 0;
      break;
    }
    n = n * 10 + (c - '0');
  }
  SavedCapture saved;
  if (!hub.savedFile(argument(connection, "sensor"), n, &saved)) {
    return reply(connection, 404, "no such capture in this run");
  }
  const int folder = hub.captureFolder();
  const int fd = folder < 0 ? -1
                            : openat(folder, saved.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat now {};
  if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      static_cast<std::uint64_t>(now.st_dev) != saved.device ||
      static_cast<std::uint64_t>(now.st_ino) != saved.inode ||
      static_cast<std::uint64_t>(now.st_size) < saved.size) {
    if (fd >= 0) ::close(fd);
    return reply(connection, 410, "the file of that capture is not the one written any more");
  }
  MHD_Response* response = MHD_create_response_from_fd_at_offset64(saved.size, fd, 0);
  if (response == nullptr) {
    ::close(fd);
    return MHD_NO;
  }
  return queue(connection, 200, response, "image/png", false);
}

}  // namespace ktcap::live
