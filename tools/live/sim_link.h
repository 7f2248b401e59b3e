// sim_link.h - the live view's simulator buttons, through the simulated
// SDK's own control functions (sdk/sim/ktsim.h), looked up by name in the
// vendor library that kt-capture loaded. A real SDK has none of them.
#ifndef KT_TOOLS_LIVE_SIM_LINK_H
#define KT_TOOLS_LIVE_SIM_LINK_H

#include <map>
#include <mutex>
#include <string>

#include "actions.h"
#include "common/Status.h"

namespace ktcap::live {

// Scanners the page may have attached at once, and their pixels in all.
constexpr int kMaxPageScanners = 16;
constexpr long kMaxPagePixelsInAll = 4 * 2048L * 2048L;

class SimulatorLink : public SimulatorActions {
 public:
  // Looks the functions up in `library` (a dlopen handle). An error when
  // one is not there; its message names those that are not.
  Status bind(void* library);

  // Thread-safe: the simulator's functions are, and the page's own
  // scanners have a lock. attach() holds the scanners attached through it
  // to kMaxPageScanners and kMaxPagePixels each, kMaxPagePixelsInAll in all.
  bool hasScanner(const std::string& scannerId) override;
  ActionResult setFinger(const std::string& scannerId, bool on) override;
  ActionResult attach(const std::string& scannerId, int width, int height, int dpi) override;
  ActionResult detach(const std::string& scannerId) override;
  ActionResult feed(const std::string& scannerId, const GrayImage& image) override;

 private:
  void* find(const std::string& scannerId) const;

  std::mutex mutex;
  std::map<std::string, long> attachedHere;  // guarded by mutex; ID -> pixels

  // Set by bind() before any server thread runs; constant afterwards.
  void* (*findScanner)(const char*) = nullptr;                        // ktsim_find
  int (*setFingerOn)(void*, int) = nullptr;                           // ktsim_set_finger
  void* (*attachScanner)(const char*, int, int, int) = nullptr;       // ktsim_attach
  int (*detachScanner)(void*) = nullptr;                              // ktsim_detach
  int (*scannerCount)() = nullptr;                                    // ktsim_scanner_count
  int (*feedImage)(void*, const unsigned char*, int, int) = nullptr;  // ktsim_feed_image
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_SIM_LINK_H
