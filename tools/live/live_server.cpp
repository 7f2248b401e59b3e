#include "live_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "assets.h"
#include "upload.h"

namespace ktcap::live {

namespace {

using Json = nlohmann::json;

// A comment line on an idle stream, so that a viewer that went away is
// noticed (the write fails) and proxies keep the connection.
constexpr auto kKeepAlive = std::chrono::seconds(10);
// Replaced by the token in the page, so that its own requests carry it.
constexpr const char* kTokenMark = "{{token}}";

constexpr const char* kActions[] = {"/api/start",      "/api/stop",       "/api/sim/finger",
                                    "/api/sim/attach", "/api/sim/detach", "/api/sim/feed"};

bool isAction(const std::string& path) {
  for (const char* action : kActions) {
    if (path == action) return true;
  }
  return false;
}

void reply(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  const Json body = status < 300 ? Json{{"ok", true}} : Json{{"error", message}};
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply(httplib::Response& res, const ActionResult& result) {
  reply(res, result.status, result.message);
}

// A JSON object body, or an error reply.
bool parseBody(const httplib::Request& req, httplib::Response& res, Json* out) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    reply(res, 400, "the body must be a JSON object");
    return false;
  }
  *out = std::move(body);
  return true;
}

bool stringField(const Json& body, const char* name, httplib::Response& res, std::string* out) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) {
    reply(res, 400, std::string("\"") + name + "\" must be a non-empty string");
    return false;
  }
  *out = found->get<std::string>();
  return true;
}

bool intField(const Json& body, const char* name, int fallback, int low, int high,
              httplib::Response& res, int* out) {
  const auto found = body.find(name);
  if (found == body.end()) {
    *out = fallback;
    return true;
  }
  if (!found->is_number_integer() || found->get<long long>() < low ||
      found->get<long long>() > high) {
    reply(res, 400,
          std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) +
              " to " + std::to_string(high));
    return false;
  }
  *out = static_cast<int>(found->get<long long>());
  return true;
}

// Whether a Content-Length value is a number no larger than `limit`.
bool withinLimit(const std::string& length, std::size_t limit) {
  if (length.size() > 12) return false;
  std::size_t value = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value <= limit;
}

// Scanner IDs the simulator takes: 1 to 128 printable ASCII characters, no blanks.
bool validScannerId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

struct LiveServer::Impl {
  Impl(LiveHub& hub, CaptureActions& capture) : hub(hub), capture(capture) {}

  void addRoutes();
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res);
  void servePage(httplib::Response& res);
  void serveAsset(const std::string& name, httplib::Response& res);
  void serveEvents(httplib::Response& res);
  void serveImage(const httplib::Request& req, httplib::Response& res);
  void serveCapture(const httplib::Request& req, httplib::Response& res);
  void capturing(const httplib::Request& req, httplib::Response& res, bool start);
  void simFinger(const httplib::Request& req, httplib::Response& res);
  void simAttach(const httplib::Request& req, httplib::Response& res);
  void simDetach(const httplib::Request& req, httplib::Response& res);
  void simFeed(const httplib::Request& req, httplib::Response& res);

  LiveHub& hub;
  CaptureActions& capture;
  httplib::Server server;
  // Set by start() before the server thread runs, constant afterwards.
  SimulatorActions* simulator = nullptr;
  std::unique_ptr<AccessPolicy> policy;
  std::string baseUrl;
  int boundPort = 0;
  std::thread thread;  // runs the listener; joined by stop()
};

LiveServer::LiveServer(LiveHub& hub, CaptureActions& capture)
    : impl(std::make_unique<Impl>(hub, capture)) {}

LiveServer::~LiveServer() { stop(); }

Status LiveServer::start(const ListenAddress& address, SimulatorActions* simulator) {
  impl->simulator = simulator;
  const std::string token = makeToken();
  if (token.empty()) {
    return Status::error("no random bytes for the live view's token (getrandom failed)");
  }
  httplib::Server& server = impl->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // would let another process of this user bind the same port beside us.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(kMaxUploadBytes);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  });
  impl->addRoutes();

  int port = address.port;
  if (port == 0) {
    port = server.bind_to_any_port(address.host);
    if (port <= 0) {
      return Status::error("cannot listen on " + address.host + " (no free port?)");
    }
  } else if (!server.bind_to_port(address.host, port)) {
    return Status::error("cannot listen on " + hostAndPort(address.host, address.ipv6, port) +
                         " (in use, or not an address of this machine?)");
  }
  impl->boundPort = port;
  impl->policy = std::make_unique<AccessPolicy>(token, allowedHosts(address, port));
  impl->baseUrl = "http://" + hostAndPort(address.host, address.ipv6, port) + "/";
  try {
    impl->thread = std::thread([this] { impl->server.listen_after_bind(); });
  } catch (...) {
    return Status::error("cannot start the live view's thread");
  }
  return Status();
}

std::string LiveServer::url() const {
  return impl->baseUrl + "?token=" + (impl->policy ? impl->policy->token() : std::string());
}

int LiveServer::port() const { return impl->boundPort; }

void LiveServer::stop() {
  if (!impl->thread.joinable()) return;
  impl->server.stop();
  impl->thread.join();
}

// Every request passes here before its body is read or a handler runs.
httplib::Server::HandlerResponse LiveServer::Impl::screen(const httplib::Request& req,
                                                          httplib::Response& res) {
  RequestFacts facts;
  facts.method = req.method;
  facts.host = req.get_header_value("Host");
  facts.hasOrigin = req.has_header("Origin");
  facts.origin = req.get_header_value("Origin");
  facts.token = req.has_header("X-KT-Token") ? req.get_header_value("X-KT-Token")
                                             : req.get_param_value("token");
  facts.changesState = isAction(req.path);
  const AccessDecision decision = policy->check(facts);
  if (!decision.allowed) {
    res.set_header("Connection", "close");
    reply(res, 403, decision.reason);
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method == "POST") {
    const std::size_t limit = req.path == "/api/sim/feed" ? kMaxUploadBytes : kMaxJsonBytes;
    if (req.has_header("Transfer-Encoding")) {
      res.set_header("Connection", "close");
      reply(res, 411, "send the body with a Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty() && !withinLimit(length, limit)) {
      res.set_header("Connection", "close");
      reply(res, 413, "the body is larger than the " + std::to_string(limit) + " bytes taken here");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void LiveServer::Impl::addRoutes() {
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) { reply(res, 500, "internal error"); });
  server.Get("/", [this](const httplib::Request&, httplib::Response& res) { servePage(res); });
  server.Get("/live.css", [this](const httplib::Request&, httplib::Response& res) {
    serveAsset("live.css", res);
  });
  server.Get("/live.js", [this](const httplib::Request&, httplib::Response& res) {
    serveAsset("live.js", res);
  });
  server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(hub.stateJson(), "application/json");
  });
  server.Get("/api/events",
             [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
  server.Get("/api/image",
             [this](const httplib::Request& req, httplib::Response& res) { serveImage(req, res); });
  server.Get("/api/capture", [this](const httplib::Request& req, httplib::Response& res) {
    serveCapture(req, res);
  });
  server.Post("/api/start", [this](const httplib::Request& req, httplib::Response& res) {
    capturing(req, res, true);
  });
  server.Post("/api/stop", [this](const httplib::Request& req, httplib::Response& res) {
    capturing(req, res, false);
  });
  server.Post("/api/sim/finger",
              [this](const httplib::Request& req, httplib::Response& res) { simFinger(req, res); });
  server.Post("/api/sim/attach",
              [this](const httplib::Request& req, httplib::Response& res) { simAttach(req, res); });
  server.Post("/api/sim/detach",
              [this](const httplib::Request& req, httplib::Response& res) { simDetach(req, res); });
  server.Post("/api/sim/feed",
              [this](const httplib::Request& req, httplib::Response& res) { simFeed(req, res); });
}

void LiveServer::Impl::servePage(httplib::Response& res) {
  const Asset* page = findAsset("index.html");
  if (page == nullptr) {
    reply(res, 500, "the page is missing from this build");
    return;
  }
  std::string text(reinterpret_cast<const char*>(page->data), page->size);
  for (std::size_t at = text.find(kTokenMark); at != std::string::npos;
       at = text.find(kTokenMark, at)) {
    text.replace(at, std::strlen(kTokenMark), policy->token());
  }
  res.set_content(text, page->type);
}

void LiveServer::Impl::serveAsset(const std::string& name, httplib::Response& res) {
  const Asset* asset = findAsset(name);
  if (asset == nullptr) {
    reply(res, 404, "no such file");
    return;
  }
  res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
}

void LiveServer::Impl::serveEvents(httplib::Response& res) {
  auto first = std::make_shared<std::string>();
  std::shared_ptr<ClientQueue> queue = hub.subscribe(first.get());
  if (!queue) {
    reply(res, 503, "too many viewers (at most " + std::to_string(kMaxViewers) + ")");
    return;
  }
  // The page reconnects two seconds after a lost stream.
  first->insert(0, "retry: 2000\n\n");
  res.set_chunked_content_provider(
      "text/event-stream",
      [queue, first](std::size_t, httplib::DataSink& sink) {
        if (!first->empty()) {
          const bool written = sink.write(first->data(), first->size());
          first->clear();
          return written;
        }
        StreamMessage message;
        switch (queue->pop(std::chrono::steady_clock::now() + kKeepAlive, &message)) {
          case ClientQueue::Take::Message:
            return sink.write(message.text->data(), message.text->size());
          case ClientQueue::Take::Timeout:
            return sink.write(": idle\n\n", 8);
          case ClientQueue::Take::Closed:
            sink.done();
            return true;
        }
        return false;
      },
      [this, queue](bool) { hub.unsubscribe(queue); });
}

void LiveServer::Impl::serveImage(const httplib::Request& req, httplib::Response& res) {
  const std::shared_ptr<const Frame> frame = hub.latest(req.get_param_value("sensor"));
  if (!frame) {
    reply(res, 404, "no image of that sensor yet");
    return;
  }
  res.set_header("X-KT-Image-Number", std::to_string(frame->number));
  res.set_content(reinterpret_cast<const char*>(frame->png.data()), frame->png.size(), "image/png");
}

void LiveServer::Impl::serveCapture(const httplib::Request& req, httplib::Response& res) {
  const std::string number = req.get_param_value("n");
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9' || n > 100000) {
      n = 0;
      break;
    }
    n = n * 10 + (c - '0');
  }
  // The file is the one this run wrote; the client only says which.
  std::string path;
  if (!hub.savedFile(req.get_param_value("sensor"), n, &path)) {
    reply(res, 404, "no such capture in this run");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    reply(res, 410, "the file of that capture cannot be read any more");
    return;
  }
  res.set_content(bytes.str(), "image/png");
}

void LiveServer::Impl::capturing(const httplib::Request& req, httplib::Response& res, bool start) {
  Json body;
  std::string sensorId;
  if (!parseBody(req, res, &body) || !stringField(body, "sensor", res, &sensorId)) return;
  reply(res, start ? capture.startCapture(sensorId) : capture.stopCapture(sensorId));
}

void LiveServer::Impl::simFinger(const httplib::Request& req, httplib::Response& res) {
  Json body;
  std::string scannerId;
  if (simulator == nullptr) return reply(res, 501, "not the simulated SDK");
  if (!parseBody(req, res, &body) || !stringField(body, "scanner", res, &scannerId)) return;
  const auto on = body.find("on");
  if (on == body.end() || !on->is_boolean()) return reply(res, 400, "\"on\" must be true or false");
  reply(res, simulator->setFinger(scannerId, on->get<bool>()));
}

void LiveServer::Impl::simAttach(const httplib::Request& req, httplib::Response& res) {
  Json body;
  std::string scannerId;
  int width = 0;
  int height = 0;
  int dpi = 0;
  if (simulator == nullptr) return reply(res, 501, "not the simulated SDK");
  if (!parseBody(req, res, &body) || !stringField(body, "scanner", res, &scannerId) ||
      !intField(body, "width", 300, 1, kMaxUploadSide, res, &width) ||
      !intField(body, "height", 400, 1, kMaxUploadSide, res, &height) ||
      !intField(body, "dpi", 500, 50, 5000, res, &dpi)) {
    return;
  }
  if (!validScannerId(scannerId)) {
    return reply(res, 400, "a scanner ID is 1 to 128 printable ASCII characters, no blanks");
  }
  reply(res, simulator->attach(scannerId, width, height, dpi));
}

void LiveServer::Impl::simDetach(const httplib::Request& req, httplib::Response& res) {
  Json body;
  std::string scannerId;
  if (simulator == nullptr) return reply(res, 501, "not the simulated SDK");
  if (!parseBody(req, res, &body) || !stringField(body, "scanner", res, &scannerId)) return;
  reply(res, simulator->detach(scannerId));
}

void LiveServer::Impl::simFeed(const httplib::Request& req, httplib::Response& res) {
  if (simulator == nullptr) return reply(res, 501, "not the simulated SDK");
  const std::string scannerId = req.get_param_value("scanner");
  if (scannerId.empty()) return reply(res, 400, "name the scanner: /api/sim/feed?scanner=ID");
  GrayImage image;
  const Status decoded = decodeUpload(req.body, &image);
  if (!decoded.ok()) {
    return reply(res, req.body.size() > kMaxUploadBytes ? 413 : 415, decoded.message());
  }
  reply(res, simulator->feed(scannerId, image));
}

}  // namespace ktcap::live
