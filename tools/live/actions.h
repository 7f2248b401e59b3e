// actions.h - what the live view's buttons and scripts may ask of the run.
//
// Both interfaces are called on the server's threads, one request at a
// time per connection, several connections at once: implementations are
// thread-safe. Names come from the client and are only looked up, never
// used as paths.
#ifndef KT_TOOLS_LIVE_ACTIONS_H
#define KT_TOOLS_LIVE_ACTIONS_H

#include <string>

#include "common/image/gray_image.h"

namespace ktcap::live {

using ktimg::GrayImage;

struct ActionResult {
  int status = 200;     // HTTP status: 200 done, 404 no such sensor/scanner, 409 refused, ...
  std::string message;  // for the page; "" when done
};

// Capture on the run's sensors; the session carries them out on its own
// thread.
class CaptureActions {
 public:
  virtual ~CaptureActions() = default;
  virtual ActionResult startCapture(const std::string& sensorId) = 0;
  virtual ActionResult stopCapture(const std::string& sensorId) = 0;
};

// The simulated SDK's own controls (sdk/sim/ktsim.h); absent with a real SDK.
class SimulatorActions {
 public:
  virtual ~SimulatorActions() = default;
  // Whether the simulator has this scanner now.
  virtual bool hasScanner(const std::string& scannerId) = 0;
  virtual ActionResult setFinger(const std::string& scannerId, bool on) = 0;
  virtual ActionResult attach(const std::string& scannerId, int width, int height, int dpi) = 0;
  virtual ActionResult detach(const std::string& scannerId) = 0;
  // The scanner's next capture delivers this image.
  virtual ActionResult feed(const std::string& scannerId, const GrayImage& image) = 0;
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_ACTIONS_H
