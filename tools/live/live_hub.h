// live_hub.h - what the live view knows of the run, and who hears of it.
//
// The session tells the hub about sensors (plug, unplug, capture started or
// stopped, finger, a file written) from its main thread; the plug-in's image
// callback offers images from the capture threads. The hub's encoder thread
// encodes each image it takes once, keeps it as the sensor's latest, and
// sends one notice to every viewer. Every message is made once and shared
// by all the viewers' queues (client_queue.h), and nothing here waits for a
// viewer.
//
// Threads: the session's main thread calls the sensor functions and
// end(); any thread calls offerImage(); the server's threads call
// subscribe(), stateJson(), latest() and savedFile().
#ifndef KT_TOOLS_LIVE_LIVE_HUB_H
#define KT_TOOLS_LIVE_LIVE_HUB_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_queue.h"
#include "frame_slots.h"

namespace ktcap::live {

// Facts about the run that the page shows.
struct RunInfo {
  std::string version;
  int filesPerSensor = 0;  // images written per sensor; 0: no limit
  std::string outDir;
  // What each file written is: "png", or a record ("iso2005", "iso2011",
  // "ansi-nist"), which a browser cannot show.
  std::string fileFormat = "png";
};

// One encoded image.
struct Frame {
  std::vector<unsigned char> png;
  int width = 0;
  int height = 0;
  int xDpi = 0;
  int yDpi = 0;
  long number = 0;           // the sensor's image number
  double capturedAt = 0;     // ms since the epoch, when the image callback ran
  double shownAt = 0;        // ms since the epoch, when it was encoded and announced
  int quality = 0;           // kt-capture's quality figure, 0 to 100
  std::string qualityFlags;  // its flags, comma-separated
};

// One file the run wrote, as it was when written: the server serves it only
// while the folder's entry is still that file (no path is ever followed).
struct SavedCapture {
  std::string name;  // in the captures folder
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Viewers at once; one more is refused (503), it gets its turn when one leaves.
constexpr std::size_t kMaxViewers = 32;
// A sensor's card goes out at most this often for its finger and files
// (a plug, an unplug or a start or stop goes at once).
constexpr auto kCardInterval = std::chrono::milliseconds(20);
// Messages that may wait for one viewer.
constexpr std::size_t kViewerQueueLength = 256;

class LiveHub {
 public:
  explicit LiveHub(RunInfo info);
  ~LiveHub();  // end()s if not yet, and joins the encoder
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  // Before start(): whether the simulator's controls work.
  void setSimulated(bool simulated);
  // Starts the encoder thread and the card sender's. False if they could
  // not be started.
  bool start();

  // The session's main thread. A sensor's state as the session has it; a
  // change goes to every viewer (a plugged sensor's card, or its removal).
  void updateSensor(const std::string& sensorId, const std::string& scannerId, bool plugged,
                    bool capturing);
  void fingerChanged(const std::string& sensorId, bool on);
  void imageSaved(const std::string& sensorId, const SavedCapture& file);
  // The captures folder, opened once; the hub owns the descriptor.
  void setCaptureFolder(int fd);
  // The run is over: every viewer hears why (every card shown stopped, as
  // the run leaves it), then its stream ends. Stops the encoder; later
  // calls do nothing.
  void end(const std::string& reason);

  // Any thread, from the plug-in's image callback: never waits for viewers
  // or for encoding (frame_slots.h).
  void offerImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                  int xDpi, int yDpi);

  // Server threads. A new viewer's queue and, in *snapshot, the stream's
  // first message (the whole state): nothing can come between the two.
  // nullptr when kMaxViewers are watching.
  std::shared_ptr<ClientQueue> subscribe(std::string* snapshot);
  void unsubscribe(const std::shared_ptr<ClientQueue>& queue);
  std::string stateJson();
  std::shared_ptr<const Frame> latest(const std::string& sensorId) const;
  // The sensor's `number`th written image (from 1).
  bool savedFile(const std::string& sensorId, int number, SavedCapture* file) const;
  // The captures folder's descriptor, -1 before the first file.
  int captureFolder() const;
  // The scanner behind a plugged sensor; "" when none.
  std::string scannerOf(const std::string& sensorId) const;

  struct Counters {
    long offered = 0;  // images the callback offered
    long encoded = 0;  // images encoded (once each, whatever the viewers)
    long skipped = 0;  // offered while their sensor's slot was full
    long sent = 0;     // image notices queued, over all viewers
  };
  Counters counters() const;
  std::size_t viewers() const;

 private:
  struct Sensor {
    std::string scannerId;
    bool plugged = false;
    bool capturing = false;
    bool finger = false;
    std::vector<SavedCapture> saved;  // written files, in order
    std::shared_ptr<const Frame> latest;
  };

  void encodeLoop();
  void cardLoop();
  void markChangedLocked(const std::string& sensorId);  // REQUIRES: mutex held
  // REQUIRES: mutex held.
  std::string cardJson(const std::string& sensorId, const Sensor& sensor,
                       long images) const;  // one line
  std::string snapshotLocked(const std::map<std::string, long>& images) const;
  void broadcastLocked(const StreamMessage& message);
  void sensorChanged(const std::string& sensorId);

  const RunInfo info;
  FrameSlots slots;        // its own lock; never taken while mutex is held
  std::thread encoder;     // started by start(), joined by end()
  std::thread cardSender;  // started by start(), joined by end()

  mutable std::mutex mutex;
  std::map<std::string, Sensor> sensors;  // guarded by mutex
  std::vector<std::string> arrivals;      // guarded by mutex; every sensor, first seen first
  std::vector<std::shared_ptr<ClientQueue>> queues;  // guarded by mutex
  bool simulated = false;                            // guarded by mutex
  bool ended = false;                                // guarded by mutex
  std::string endReason;                             // guarded by mutex
  long encodedImages = 0;                            // guarded by mutex
  long sentNotices = 0;                              // guarded by mutex
  int folder = -1;                                   // guarded by mutex; closed by ~LiveHub
  std::set<std::string> dirty;                       // guarded by mutex; cards due
  std::condition_variable cardsDue;                  // with mutex: dirty or ended changed
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_LIVE_HUB_H
