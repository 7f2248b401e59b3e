// plugin_host.h - the libraries kt-capture loads and the plug-in it drives,
// as any host does: where the plug-in and the SDK are found, the simulated
// SDK's scenario, loading both, and the plug-in's calls with the callbacks
// that route its events into the event queue.
#ifndef KT_TOOLS_PLUGIN_HOST_H
#define KT_TOOLS_PLUGIN_HOST_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Status.h"
#include "ktcapture/KtCaptureBase.h"
#include "session/options.h"
#include "session/plugin_callbacks.h"
#include "terminal/console.h"

namespace ktcap {

// The simulated SDK's own control functions (sdk/sim/ktsim.h), for the keys of
// --interactive. Looked up by name in the vendor library: a real SDK has
// none of them.
struct SimulatorControl {
  void* (*find)(const char* scannerId) = nullptr;    // ktsim_find
  int (*setFinger)(void* handle, int on) = nullptr;  // ktsim_set_finger
  void (*setAuto)(int onMs, int offMs) = nullptr;    // ktsim_set_auto
};

// The vendor library's file name, which the plug-in opens.
constexpr const char* kVendorLibraryName = "UFScannerC.dll";
// The variable the simulated SDK reads its scenario from when it is loaded.
constexpr const char* kScenarioVariable = "KTSIM_SCENARIO";

// Main thread only. The steps run in this order: resolvePaths,
// applyScenario, loadVendor (unless vendorPath() is empty), settleScenario,
// loadPlugin, initialize; then startCapture and stopCapture; finalize;
// close. A step that fails has said why on the console.
class PluginHost {
 public:
  PluginHost(const Options& options, Console& console) : options(options), console(console) {}
  ~PluginHost() { close(); }
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Finds the plug-in and the SDK: the options' paths, else those beside
  // the tool.
  bool resolvePaths();
  // Sets the scenario for the simulated SDK, which reads it when loaded.
  void applyScenario();
  // Loads the vendor library, global, before the plug-in. The simulated SDK
  // gets the scenario only if it takes it; false with scenarioRejected()
  // when it does not (a bad command line, not a run on other defaults).
  // With a time limit, `secondsLeft` of it: loading may not outlast it
  // (load_watch.h).
  bool loadVendor(double secondsLeft = HUGE_VAL);
  bool scenarioRejected() const { return isScenarioRejected; }
  // Fills *control from the vendor library. An error when a function is
  // not there; its message names those that are not.
  Status lookUpSimulatorControl(SimulatorControl* control) const;
  // Takes the scenario back once the SDK turns out not to be the simulator.
  void settleScenario();
  bool loadPlugin();

  // Before initialize: every image also goes to `tap` on its capture thread.
  void setImageTap(ImageTap* tap) { target.tap = tap; }
  // Before initialize: every image kept is measured for quality.
  void setMeasureQuality(bool measure) { target.measureQuality = measure; }
  // The plug-in's initialize, its callbacks routed into `queue`. Returns its
  // code (explained on the console when it is not CAP_OK).
  // `sayFailure`: a failure is told on stderr (the setup check reports it
  // in its own line instead).
  std::int32_t initialize(EventQueue* queue, bool sayFailure = true);
  bool initialized() const { return isInitialized; }
  // startCapture with the tool's callbacks; stopCapture.
  std::int32_t startCapture(const std::string& sensorId);
  std::int32_t stopCapture(const std::string& sensorId);
  // The plug-in's finalize, once initialized (else CAP_OK); the callbacks
  // are cut off after it.
  std::int32_t finalize();
  // Destroys the plug-in object and closes the libraries. Safe to call twice.
  void close();

  const std::string& pluginPath() const { return pluginFile; }
  // Empty: the tool loads no SDK (--vendor none).
  const std::string& vendorPath() const { return vendorFile; }
  // Whether the vendor library is the simulated SDK.
  bool simulator() const { return isSimulator; }
  // The SDK's dlopen handle (with --record the one behind the recorder);
  // null when the tool loaded none.
  void* vendorHandle() const { return targetLibrary != nullptr ? targetLibrary : vendorLibrary; }
  // With --record: the recording SDK in front of vendorPath(); else empty.
  const std::string& recorderPath() const { return recorderFile; }
  // With --record, after close(): the recording did not end complete (a
  // write failed, or the recorder could not finish it); close() said so.
  bool recordingFailed() const { return isRecordingFailed; }

 private:
  // The first of `candidates` that is a file, its links resolved; "" when
  // none is, after the message "<missing> beside the tool (looked for
  // ...)<advice>".
  std::string findBesideTool(const std::vector<std::string>& candidates, const char* missing,
                             const char* advice);
  bool loadSdk();
  bool loadRecorder();
  bool applySimulatorScenario(const std::string& scenario);

  const Options& options;
  Console& console;
  std::string pluginFile;
  std::string vendorFile;  // empty: not loaded by the tool
  bool scenarioSet = false;
  bool isSimulator = false;
  bool isScenarioRejected = false;
  void* vendorLibrary = nullptr;
  // With --record: the recorder is vendorLibrary, in front of the SDK in
  // vendorFile, which it loaded; targetLibrary is that SDK's handle.
  std::string recorderFile;
  void* targetLibrary = nullptr;
  bool isRecording = false;  // the recorder started the recording
  bool isRecordingFailed = false;
  void* pluginLibrary = nullptr;
  KtCaptureBase* plugin = nullptr;
  bool isInitialized = false;
  CallbackTarget target;
};

}  // namespace ktcap

#endif  // KT_TOOLS_PLUGIN_HOST_H
