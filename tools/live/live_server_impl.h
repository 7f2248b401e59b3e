// live_server_impl.h - the live view's server inside: one request's state
// and the server's parts, shared by the request's way through
// (live_server.cpp) and the routes (live_routes.cpp). Not for other users.
#ifndef KT_TOOLS_LIVE_LIVE_SERVER_IMPL_H
#define KT_TOOLS_LIVE_LIVE_SERVER_IMPL_H

#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "action_runner.h"
#include "connection_watch.h"
#include "event_stream.h"
#include "live_server.h"

namespace ktcap::live {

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
  Impl(LiveHub& hub, CaptureActions& capture, WatchDeadlines deadlines)
      : hub(hub), capture(capture), watch(deadlines) {}

  static MHD_Result onAccept(void* cls, const sockaddr* peer, socklen_t length);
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
  sockaddr_storage local{};  // the listening address, port included
  uid_t owner = 0;           // the user whose connections are served
  unsigned limit = 0;
  MHD_Daemon* daemon = nullptr;  // start() and stop() only, on the owner's thread
  ConnectionWatch watch;
  ActionRunner runner;
  std::atomic<bool> uploadBusy{false};  // an upload's body is being read or decoded
  std::mutex streamsMutex;
  std::vector<std::weak_ptr<EventStream>> streams;  // guarded by streamsMutex; to end at stop()
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_SERVER_IMPL_H
