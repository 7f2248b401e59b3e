// live_server.h - the live view's HTTP server: the page, its event stream
// and the JSON API, on cpp-httplib.
//
// Routes (every one behind the checks of access.h; see docs/live-view.md):
//   GET  /                     the page
//   GET  /live.css, /live.js   its style and script
//   GET  /api/state            the run and its plugged sensors, as JSON
//   GET  /api/events           Server-Sent Events: snapshot, sensor, unplug, image, end
//   GET  /api/image?sensor=ID  the sensor's latest image, PNG
//   GET  /api/capture?sensor=ID&n=N   the Nth image written for it, PNG
//   POST /api/start, /api/stop          {"sensor": ID}
//   POST /api/sim/finger       {"scanner": ID, "on": true|false}
//   POST /api/sim/attach       {"scanner": ID, "width": W, "height": H, "dpi": D}
//   POST /api/sim/detach       {"scanner": ID}
//   POST /api/sim/feed?scanner=ID      body: a PNG file, the scanner's next capture
#ifndef KT_TOOLS_LIVE_LIVE_SERVER_H
#define KT_TOOLS_LIVE_LIVE_SERVER_H

#include <memory>
#include <string>

#include "access.h"
#include "actions.h"
#include "live_hub.h"

namespace ktcap::live {

// Largest body of a JSON request.
constexpr std::size_t kMaxJsonBytes = 4096;
// Threads that serve connections; each viewer's stream holds one.
constexpr std::size_t kServerThreads = kMaxViewers + 24;

class LiveServer {
 public:
  LiveServer(LiveHub& hub, CaptureActions& capture);
  ~LiveServer();  // stop()
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Makes the token, binds and serves on a thread of its own. `simulator`
  // may be null (a real SDK): the simulator's routes then answer 501. An
  // error with one line when it cannot.
  Status start(const ListenAddress& address, SimulatorActions* simulator);
  // The whole URL to open, token included.
  std::string url() const;
  int port() const;
  // Stops listening and joins every server thread. Call after the hub's
  // end(), which ends the event streams. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_SERVER_H
