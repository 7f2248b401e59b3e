// live_server.h - the live view's HTTP server: the page, its event stream
// and the JSON API, on GNU libmicrohttpd's event loop.
//
// Routes (every one behind the checks of access.h; see docs/live-view.md):
//   GET  /                     the page
//   GET  /live.css, /live.js   its style and script
//   GET  /favicon.ico          204, no icon (the Host check only)
//   GET  /api/state            the run and its plugged sensors, as JSON
//   GET  /api/events           Server-Sent Events: snapshot, sensor, unplug, image, end
//   GET  /api/image?sensor=ID  the sensor's latest image, PNG
//   GET  /api/capture?sensor=ID&n=N   the Nth image written for it, PNG
//   POST /api/start, /api/stop          {"sensor": ID}
//   POST /api/sim/finger       {"scanner": ID, "on": true|false}
//   POST /api/sim/attach       {"scanner": ID, "width": W, "height": H, "dpi": D}
//   POST /api/sim/detach       {"scanner": ID}
//   POST /api/sim/feed?scanner=ID      body: a PNG file, the scanner's next capture
//
// Only the user running kt-capture is served: a connection over loopback
// from another user's socket (root's too, unless the run is root's) is
// closed as it is taken, before a byte is read and before any limit below
// counts it (peer_owner.h).
//
// Bounds, all before a request is read on: at most kMaxConnections
// connections (fewer when the descriptor limit is low: the run's own files
// come first), kMaxConnectionsPerClient from one address; a request head of
// at most kMaxHeadBytes, sent within kHeadDeadline; a body only with a
// Content-Length (411 otherwise), of at most kMaxJsonBytes or
// kMaxUploadBytes (413), in no content coding (415). A Range is ignored:
// the whole file is the answer.
//
// Threads: the server's event loop (one thread, libmicrohttpd's own), the
// connection watch's and the action runner's.
#ifndef KT_TOOLS_LIVE_LIVE_SERVER_H
#define KT_TOOLS_LIVE_LIVE_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include "access.h"
#include "actions.h"
#include "connection_watch.h"
#include "live_hub.h"

namespace ktcap::live {

// Largest body of a JSON request.
constexpr std::size_t kMaxJsonBytes = 4096;
// Largest request line and headers together.
constexpr std::size_t kMaxHeadBytes = 8192;
// Connections at once: every viewer's stream and as many others.
constexpr unsigned kMaxConnections = 2 * kMaxViewers;
constexpr unsigned kMaxConnectionsPerClient = kMaxConnections * 3 / 4;
// Descriptors left to the run itself (its files, the SDK's, the plug-in's)
// when the limit of open files leaves fewer connections than the most.
constexpr long kReservedDescriptors = 64;
// Connections the kernel holds for the server before it takes them.
constexpr int kListenBacklog = 1024;

class LiveServer {
 public:
  // `deadlines`: for the requests' heads and bodies; a test shortens them.
  LiveServer(LiveHub& hub, CaptureActions& capture, WatchDeadlines deadlines = {});
  ~LiveServer();  // stop()
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Makes the token, binds and serves. `simulator` may be null (a real
  // SDK): the simulator's routes then answer 501. An error with one line
  // when it cannot.
  Status start(const ListenAddress& address, SimulatorActions* simulator);
  // The whole URL to open, token included.
  std::string url() const;
  // The URL without its token, for a log that others may read.
  std::string baseUrl() const;
  int port() const;
  // The connections it takes at once (after the descriptor limit).
  unsigned connectionLimit() const;
  // Stops serving: answers the actions still queued with 503, ends every
  // event stream, closes every connection and joins every thread. Call
  // after the hub's end(). Safe to call twice; returns within about a
  // second whatever the clients do.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_SERVER_H
