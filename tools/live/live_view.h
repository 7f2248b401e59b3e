// live_view.h - kt-capture --serve: the live view as a listener of the
// capture session. It feeds the hub from the session's events and the
// plug-in's images, serves the page, and carries the page's start and stop
// over to the session's main thread.
#ifndef KT_TOOLS_LIVE_LIVE_VIEW_H
#define KT_TOOLS_LIVE_LIVE_VIEW_H

#include <atomic>
#include <functional>
#include <string>

#include "access.h"
#include "actions.h"
#include "capture_session.h"
#include "live_hub.h"
#include "live_server.h"
#include "sim_link.h"

namespace ktcap::live {

class LiveView : public SessionListener, public CaptureActions, public ImageTap {
 public:
  LiveView(const Options& options, const ListenAddress& address);
  ~LiveView() override;  // ends the streams and stops the server
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // SessionListener (main thread). onStart starts the server and prints
  // "live view: URL" on stdout.
  Status onStart(SessionControl& control) override;
  void onEvent(const Event& event, const SensorTable& sensors) override;
  void onImageWritten(const Event& event, const std::string& path, int sequence) override;
  void onRunEnd(int exitStatus) override;

  // CaptureActions (server threads): done on the main thread, waited for.
  ActionResult startCapture(const std::string& sensorId) override;
  ActionResult stopCapture(const std::string& sensorId) override;

  // ImageTap (capture threads).
  void onImage(const char* sensorId, int width, int height, const unsigned char* pixels, int xDpi,
               int yDpi) override;

  // Ends the streams with `reason` and stops the server; the session's
  // owner calls it before the session goes, also when the run ended early.
  // Safe to call twice.
  void close(const std::string& reason);

  const LiveHub& liveHub() const { return hub; }

 private:
  ActionResult onMainThread(std::function<ActionResult()> work);
  void tell(const std::string& sensorId, const SensorTable& sensors);

  const ListenAddress address;
  SessionControl* control = nullptr;  // set by onStart, before the server runs
  std::atomic<bool> closing{false};   // set by close()
  SimulatorLink simulatorLink;        // bound by onStart, before the server runs
  LiveHub hub;
  LiveServer server;  // uses hub; stopped before hub goes
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_VIEW_H
