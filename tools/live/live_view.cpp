#include "live_view.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "code_names.h"

namespace ktcap::live {

namespace {

// How long a request waits for the main thread, which acts between events.
constexpr auto kMainThreadWait = std::chrono::seconds(5);

RunInfo runInfoOf(const Options& options) {
  RunInfo info;
  info.version = KT_CAPTURE_VERSION;
  info.filesPerSensor = options.count;
  info.outDir = options.outDir;
  return info;
}

ActionResult resultOf(std::int32_t code) {
  switch (code) {
    case CAP_OK:
      return {};
    case CAP_ERR_NO_SUCH_SENSOR:
      return {404, "no such sensor is plugged"};
    case CAP_ERR_ALREADY_CAPTURING:
      return {409, "it is capturing already"};
    case CAP_ERR_NOT_CAPTURING:
      return {409, "it is not capturing"};
    default:
      return {500, "the plug-in said " + kthost::describeCode(code)};
  }
}

std::string endReason(int exitStatus) {
  if (exitStatus == 128 + SIGINT) return "interrupted with Ctrl-C";
  if (exitStatus == 128 + SIGTERM) return "stopped by SIGTERM";
  if (exitStatus == kExitComplete) return "the run is complete";
  if (exitStatus == kExitPartial) return "the time limit came";
  return "exit status " + std::to_string(exitStatus);
}

}  // namespace

LiveView::LiveView(const Options& options, const ListenAddress& address)
    : address(address), hub(runInfoOf(options)), server(hub, *this) {}

LiveView::~LiveView() { close("kt-capture has stopped"); }

void LiveView::close(const std::string& reason) {
  closing = true;   // a request waiting for the main thread gives up
  hub.end(reason);  // the streams end, so the server's threads can be joined
  server.stop();
}

Status LiveView::onStart(SessionControl& session) {
  control = &session;
  // The simulator's buttons work only with the simulated SDK.
  const bool simulated = session.simulator() && simulatorLink.bind(session.vendorLibrary()).ok();
  hub.setSimulated(simulated);
  if (!hub.start()) {
    std::fprintf(stderr, "kt-capture: cannot start the live view's encoder thread\n");
    return Status::error("no encoder");
  }
  Status started = server.start(address, simulated ? &simulatorLink : nullptr);
  if (!started.ok()) {
    std::fprintf(stderr, "kt-capture: live view: %s\n", started.message().c_str());
    return started;
  }
  if (!address.loopback) {
    std::fprintf(stderr,
                 "kt-capture: warning: the live view listens on %s, which is not loopback: "
                 "whoever can reach it and has the URL can move the scanners\n",
                 address.host.c_str());
  }
  session.setImageTap(this);
  std::printf("live view: %s\n", server.url().c_str());
  std::fflush(stdout);
  return Status();
}

void LiveView::tell(const std::string& sensorId, const SensorTable& sensors) {
  const auto found = sensors.find(sensorId);
  if (found == sensors.end()) return;
  hub.updateSensor(sensorId, found->second.scannerId, found->second.plugged,
                   found->second.capturing);
}

void LiveView::onEvent(const Event& event, const SensorTable& sensors) {
  switch (event.kind) {
    case EventKind::Plug:
    case EventKind::Unplug:
    case EventKind::Image:
      tell(event.sensorId, sensors);
      break;
    case EventKind::FingerDown:
      hub.fingerChanged(event.sensorId, true);
      break;
    case EventKind::FingerUp:
      hub.fingerChanged(event.sensorId, false);
      tell(event.sensorId, sensors);
      break;
  }
}

void LiveView::onImageWritten(const Event& event, const std::string& path, int) {
  hub.imageSaved(event.sensorId, path);
}

void LiveView::onRunEnd(int exitStatus) { close(endReason(exitStatus)); }

void LiveView::onImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                       int xDpi, int yDpi) {
  try {
    hub.offerImage(sensorId, width, height, pixels, xDpi, yDpi);
  } catch (...) {
    // Out of memory for a copy: the view misses this image, the capture goes on.
  }
}

ActionResult LiveView::onMainThread(std::function<ActionResult()> work) {
  auto promise = std::make_shared<std::promise<ActionResult>>();
  std::future<ActionResult> future = promise->get_future();
  control->post([promise, work] { promise->set_value(work()); });
  // In slices, so that a request does not hold up the end of the run.
  const auto deadline = std::chrono::steady_clock::now() + kMainThreadWait;
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closing) return {503, "kt-capture is ending"};
    if (std::chrono::steady_clock::now() > deadline) {
      return {503, "kt-capture did not get to it in time; try again"};
    }
  }
  try {
    return future.get();
  } catch (...) {
    return {503, "kt-capture is ending"};  // the task was dropped unrun
  }
}

ActionResult LiveView::startCapture(const std::string& sensorId) {
  return onMainThread([this, sensorId] {
    const ActionResult result = resultOf(control->startCapture(sensorId));
    tell(sensorId, control->sensorTable());
    return result;
  });
}

ActionResult LiveView::stopCapture(const std::string& sensorId) {
  return onMainThread([this, sensorId] {
    const ActionResult result = resultOf(control->stopCapture(sensorId));
    tell(sensorId, control->sensorTable());
    return result;
  });
}

}  // namespace ktcap::live
