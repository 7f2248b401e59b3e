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
#include "live_hub.h"
#include "live_server.h"
#include "session/capture_session.h"
#include "sim_link.h"

namespace ktcap::live {

// Every action the page takes is logged on the terminal as the page's
// ("page     start Supr000001"), apart from the keys' and the SDK's own
// events, which stay as they are.
class LiveView : public SessionListener,
                 public CaptureActions,
                 public SimulatorActions,
                 public ImageTap {
 public:
  LiveView(const Options& options, const ListenAddress& address);
  ~LiveView() override;  // ends the streams and stops the server
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // The file in the captures folder that holds the page's whole URL,
  // token included, readable by the owner only.
  static constexpr const char* kUrlFileName = "live-view.url";

  // SessionListener (main thread). onStart starts the server, writes the
  // URL file and prints "live view: URL" on stdout: the whole URL when
  // stdout is a terminal, else without its token; nothing with --quiet.
  Status onStart(SessionControl& control) override;
  void onEvent(const Event& event, const SensorTable& sensors) override;
  void onImageWritten(const Event& event, const std::string& path, int sequence) override;
  void onRunEnd(int exitStatus) override;

  // CaptureActions (server threads): done on the main thread, waited for.
  ActionResult startCapture(const std::string& sensorId) override;
  ActionResult stopCapture(const std::string& sensorId) override;

  // SimulatorActions (the server's action thread): the simulated SDK's,
  // logged once done.
  bool hasScanner(const std::string& scannerId) override;
  ActionResult setFinger(const std::string& scannerId, bool on) override;
  ActionResult attach(const std::string& scannerId, int width, int height, int dpi) override;
  ActionResult detach(const std::string& scannerId) override;
  ActionResult feed(const std::string& scannerId, const GrayImage& image) override;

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
  // Logs what the page did, on the main thread; any thread.
  void logged(const ActionResult& result, const std::string& what);

  const ListenAddress address;
  const std::string outDir;
  const bool quiet;
  SessionControl* control = nullptr;  // set by onStart, before the server runs
  std::atomic<bool> closing{false};   // set by close()
  SimulatorLink simulatorLink;        // bound by onStart, before the server runs
  LiveHub hub;
  LiveServer server;  // uses hub; stopped before hub goes
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_VIEW_H
