// capture_session.h - one run of kt-capture: load the plug-in, capture from
// every sensor that arrives, write the images, finish with a contact sheet.
//
// The session loop runs on the main thread. It takes the plug-in's events
// from the queue, acts on them, and tells its listeners; features beside the
// capture loop (a live view, a recorder) hook in as listeners.
#ifndef KT_TOOLS_CAPTURE_SESSION_H
#define KT_TOOLS_CAPTURE_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Status.h"
#include "files/image_writer.h"
#include "session/event_queue.h"
#include "session/exit_status.h"
#include "session/image_tap.h"
#include "session/options.h"
#include "session/ordered_output.h"
#include "session/plugin_host.h"
#include "session/sensor_table.h"
#include "terminal/console.h"
#include "terminal/key_control.h"

namespace ktcap {

// The contact sheet's file name in the output folder.
constexpr const char* kContactSheetName = "contact-sheet.png";

// What a feature beside the capture loop may do with the run. Main thread
// only, except post().
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Any thread: `task` runs on the main thread between events; one still
  // waiting when the run ends is destroyed unrun.
  virtual void post(std::function<void()> task) = 0;
  // The plug-in's startCapture or stopCapture for a plugged sensor, with
  // the session's books kept; the plug-in's code (CAP_ERR_NO_SUCH_SENSOR
  // for a sensor that is not plugged). The caller logs it (note()).
  virtual std::int32_t startCapture(const std::string& sensorId) = 0;
  virtual std::int32_t stopCapture(const std::string& sensorId) = 0;
  virtual const SensorTable& sensorTable() const = 0;
  // The vendor library's dlopen handle (null when the tool loaded none),
  // and whether it is the simulated SDK.
  virtual void* vendorLibrary() const = 0;
  virtual bool simulator() const = 0;
  // Only from SessionListener::onStart: every image also goes to `tap`.
  virtual void setImageTap(ImageTap* tap) = 0;
  // One line in the run's log on stdout, after the run's time, as its
  // events are (not with --quiet).
  virtual void note(const std::string& text) = 0;
};

// What a feature beside the capture loop sees of a run: calls on the main
// thread, in event order, after the session has acted on each event. A
// listener must not block: the next event waits for it.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  // The libraries are loaded, the plug-in is not initialized yet. An error
  // ends the run with status 1; the listener said why.
  virtual Status onStart(SessionControl& control) {
    static_cast<void>(control);
    return Status();
  }
  // Every event taken from the queue: plug, unplug, finger down and up, and
  // images, also those the session does not keep (past the count).
  virtual void onEvent(const Event& event, const SensorTable& sensors) {
    static_cast<void>(event);
    static_cast<void>(sensors);
  }
  // An image written to `path`, the `sequence`-th of its sensor (from 1).
  virtual void onImageWritten(const Event& event, const std::string& path, int sequence) {
    static_cast<void>(event);
    static_cast<void>(path);
    static_cast<void>(sequence);
  }
  // The run is over: the plug-in is finalized, the contact sheet written.
  virtual void onRunEnd(int exitStatus) { static_cast<void>(exitStatus); }
};

class Session : public SessionControl {
 public:
  explicit Session(const Options& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Before run(). The listener must outlive the session.
  void addListener(SessionListener* listener) { listeners.push_back(listener); }

  // The whole run; returns the exit status.
  int run();

  // SessionControl.
  void post(std::function<void()> task) override { queue.pushTask(std::move(task)); }
  std::int32_t startCapture(const std::string& sensorId) override;
  std::int32_t stopCapture(const std::string& sensorId) override;
  const SensorTable& sensorTable() const override { return sensors; }
  void* vendorLibrary() const override { return host.vendorHandle(); }
  bool simulator() const override { return host.simulator(); }
  void setImageTap(ImageTap* tap) override { host.setImageTap(tap); }
  void note(const std::string& text) override;

 private:
  double now() const { return secondsBetween(start, Clock::now()); }
  void printHeader();
  int listSensors();
  int captureImages();
  void handle(Event& event);
  // The sensor in the table and its plug line; true for a new sensor.
  bool notePlug(const Event& event);
  void onPlug(const Event& event);
  void handleAfterStop(Event& event);
  void onImage(Event& event);
  bool retake(const Event& event, SensorState* sensor);
  void takeWritten();
  void onWritten(WriteJob& job);
  void finishWrites();
  bool allDone() const;
  bool waitForEvents(double seconds, bool withInput);
  std::string progressText(double secondsLeft) const;
  void stopCaptures();
  void closeDown();
  bool writeContactSheet();
  void printSummary(bool sheetWritten);
  int finish(const RunResult& result);

  const Options& options;
  const int count;         // images per sensor; 0: no limit
  const double timeLimit;  // seconds; infinity: none
  Console console;
  OrderedOutput eventLines;  // the event lines, in event order behind the writer
  const Clock::time_point start;
  EventQueue queue;
  ImageWriter writer;  // after the queue: its threads write to the queue's pipe
  PluginHost host;
  SensorTable sensors;
  KeyControl keys;  // --interactive
  std::vector<SessionListener*> listeners;

  int totalImages = 0;
  SheetTiles sheetTiles;  // the contact sheet's tiles kept in `sensors`, within their bound
  double firstPlug = -1.0;
  double lastImage = -1.0;  // when the last image file was in place
  bool failed = false;
  bool writeFailed = false;  // an image file could not be written
};

}  // namespace ktcap

#endif  // KT_TOOLS_CAPTURE_SESSION_H
