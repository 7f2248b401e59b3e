// The live view's routes: the page and its files, the event stream, the
// images, and the actions a POST asks for (checked here, run by the action
// runner).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "http_reply.h"
#include "live_server_impl.h"
#include "upload.h"

namespace ktcap::live {

namespace {

using Json = nlohmann::json;

// Replaced by the token in the page, so that its own requests carry it.
constexpr const char* kTokenMark = "{{token}}";
// A viewer's socket buffer: a stream that is not read fills it soon.
constexpr int kStreamSendBuffer = 16 * 1024;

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

// Scanner IDs the simulator takes: 1 to 128 printable ASCII characters, no blanks.
bool validScannerId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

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

// A saved capture's bytes for libmicrohttpd, read and closed here rather
// than by the library, so that every use of the descriptor is this
// program's own (and ThreadSanitizer sees it). libmicrohttpd asks for no
// more than the size the response was made with: the bytes written.
ssize_t readCaptureFile(void* file, std::uint64_t position, char* buffer, std::size_t most) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(file));
  for (;;) {
    const ssize_t got = pread(fd, buffer, most, static_cast<off_t>(position));
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    return MHD_CONTENT_READER_END_WITH_ERROR;  // cut short since it was checked
  }
}

void closeCaptureFile(void* file) {
  ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(file)));
}

}  // namespace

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
  auto stream =
      std::make_shared<EventStream>(pauseOf(connection), viewerQueue, "retry: 2000\n\n" + first);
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
  MHD_Response* response = MHD_create_response_from_callback(
      saved.size, 32 * 1024, readCaptureFile,
      reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), closeCaptureFile);
  if (response == nullptr) {
    ::close(fd);
    return MHD_NO;
  }
  // A finger image record (--format) is no picture: it is sent as a file to
  // keep, under its own name (the session's names hold only [A-Za-z0-9._-]).
  const std::string& name = saved.name;
  const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  if (!png) {
    bool plain = !name.empty();
    for (char c : name) {
      plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
    }
    const std::string disposition =
        plain ? "attachment; filename=\"" + name + "\"" : std::string("attachment");
    MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
  }
  return queue(connection, 200, response, png ? "image/png" : "application/octet-stream", false);
}

}  // namespace ktcap::live
