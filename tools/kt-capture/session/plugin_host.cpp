#include "session/plugin_host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "code_names.h"
#include "platform/tool_env.h"
#include "session/load_watch.h"
#include "session/paths.h"
#include "terminal/text.h"

namespace ktcap {

namespace {

// What the simulated SDK sets up when neither --scenario nor KTSIM_SCENARIO
// says otherwise: two scanners, a finger on each for 0.4 s every 0.6 s.
constexpr const char* kDefaultScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=400/200;"
    "fingeron_delay_us=1000";
// The same scanners for --interactive and --serve, with the fingers left to
// the keys or the page.
constexpr const char* kInteractiveScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=off";

// Whether a file (or a link, even a dangling one) is at `path`.
bool present(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(std::filesystem::u8path(path), error).type() !=
         std::filesystem::file_type::not_found;
}

template <typename Function>
bool lookUp(void* library, const char* name, Function* out, std::string* missing) {
  void* symbol = toolEnv()->findSymbol(library, name);
  if (symbol == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  static_assert(sizeof *out == sizeof symbol, "function and object pointers differ");
  std::memcpy(out, &symbol, sizeof symbol);
  return true;
}

}  // namespace

std::string PluginHost::findBesideTool(const std::vector<std::string>& candidates,
                                       const char* missing, const char* advice) {
  const std::string found = firstExisting(candidates);
  if (found.empty()) {
    console.error("%s beside the tool (looked for %s)%s", missing, listOf(candidates).c_str(),
                  advice);
    return "";
  }
  return canonicalPath(found);
}

bool PluginHost::resolvePaths() {
  const std::string toolDir = executableDir();
  if (!options.pluginPath.empty()) {
    pluginFile = options.pluginPath;
  } else {
    pluginFile =
        findBesideTool(pluginCandidates(toolDir), "no plug-in", "; name one with --plugin PATH");
    if (pluginFile.empty()) return false;
  }
  if (options.vendorPath == "none") return true;
  if (!options.recordDir.empty()) {
    recorderFile = findBesideTool(recorderCandidates(toolDir), "--record: no recording SDK", "");
    if (recorderFile.empty()) return false;
  }
  if (!options.vendorPath.empty()) {
    // The recorder loads its target by full path.
    vendorFile = options.recordDir.empty() ? options.vendorPath : canonicalPath(options.vendorPath);
    return true;
  }
  vendorFile = findBesideTool(simulatorCandidates(toolDir), "no simulated SDK",
                              "; name the scanner SDK with --vendor PATH, or use --vendor none");
  return !vendorFile.empty();
}

// The simulated SDK reads its scenario when it is loaded: set it first (an
// empty KTSIM_SCENARIO counts as unset). A real SDK ignores the variable; it
// is taken back once that is known.
void PluginHost::applyScenario() {
  if (options.scenarioGiven) {
    toolEnv()->setVariable(kScenarioVariable, options.scenario);
    scenarioSet = true;
  } else if (!vendorFile.empty()) {
    const char* current = getenv(kScenarioVariable);
    if (current != nullptr && *current != '\0') return;
    const bool byHand = options.interactive || options.serveGiven;
    toolEnv()->setVariable(kScenarioVariable, byHand ? kInteractiveScenario : kDefaultScenario);
    scenarioSet = true;
  }
}

bool PluginHost::loadVendor(double secondsLeft) {
  // The simulated SDK applies KTSIM_SCENARIO as it is loaded, and runs on
  // its defaults when it rejects the scenario. So the library is loaded
  // with the variable out of the way (and put back after); the simulator
  // then judges the scenario and applies it only when it takes it.
  const char* value = getenv(kScenarioVariable);
  const bool hadValue = value != nullptr;
  const std::string scenario = hadValue ? value : "";
  if (hadValue) toolEnv()->unsetVariable(kScenarioVariable);
  LoadWatch watch(secondsLeft);
  const bool loaded = recorderFile.empty() ? loadSdk() : loadRecorder();
  if (hadValue) toolEnv()->setVariable(kScenarioVariable, scenario);
  if (!loaded) return false;
  return !isSimulator || scenario.empty() || applySimulatorScenario(scenario);
}

bool PluginHost::loadSdk() {
  // Global, so that the plug-in's own open of "UFScannerC.dll" finds this
  // library by its soname instead of searching for one.
  std::string reason;
  vendorLibrary = toolEnv()->openLibrary(vendorFile, true, &reason);
  if (vendorLibrary == nullptr) {
    console.error("cannot load the vendor library: %s", reason.c_str());
    return false;
  }
  // The plug-in gets this library only if its open by name finds it among
  // those loaded, which goes by soname.
  void* byName = toolEnv()->findLoadedLibrary(kVendorLibraryName);
  if (byName != vendorLibrary) {
    console.error(
        "warning: %s does not have the soname %s; the plug-in looks for %s by the loader's "
        "rules instead",
        vendorFile.c_str(), kVendorLibraryName, kVendorLibraryName);
  }
  if (byName != nullptr) toolEnv()->closeLibrary(byName);
  isSimulator = toolEnv()->findSymbol(vendorLibrary, "ktsim_load_scenario") != nullptr;
  return true;
}

bool PluginHost::applySimulatorScenario(const std::string& scenario) {
  int (*check)(const char*, char*, int) = nullptr;
  int (*load)(const char*) = nullptr;
  std::string missing;
  void* simulator = vendorHandle();
  lookUp(simulator, "ktsim_load_scenario", &load, &missing);
  char reason[512] = "";
  // A simulator without the check says why itself when it loads a bad one.
  const bool taken =
      lookUp(simulator, "ktsim_check_scenario", &check, &missing)
          ? check(scenario.c_str(), reason, sizeof reason) == 0 && load(scenario.c_str()) == 0
          : load(scenario.c_str()) == 0;
  if (!taken) {
    isScenarioRejected = true;
    console.error("the simulated SDK rejects the scenario \"%s\"%s%s", scenario.c_str(),
                  reason[0] != '\0' ? ": " : "", reason);
  }
  return taken;
}

// The recorder, global under the vendor's soname like the SDK itself, with
// the SDK as its target; the recorder reads both variables when it loads.
bool PluginHost::loadRecorder() {
  // The recording has started when the recorder made this file.
  const std::string calls = joinPath(options.recordDir, "calls.jsonl");
  const bool existed = present(calls);
  ToolEnv* env = toolEnv();
  env->setVariable("KTREC_TARGET", vendorFile);
  env->setVariable("KTREC_DIR", options.recordDir);
  std::string reason;
  vendorLibrary = env->openLibrary(recorderFile, true, &reason);
  env->unsetVariable("KTREC_TARGET");
  env->unsetVariable("KTREC_DIR");
  if (vendorLibrary == nullptr) {
    console.error("cannot load the recording SDK: %s", reason.c_str());
    return false;
  }
  // Already loaded by the recorder, if it could: this only finds it.
  targetLibrary = env->findLoadedLibrary(vendorFile);
  if (targetLibrary == nullptr || existed || !present(calls)) {
    console.error("--record: the recording did not start (the recording SDK said why above)");
    return false;
  }
  isSimulator = env->findSymbol(targetLibrary, "ktsim_load_scenario") != nullptr;
  isRecording = true;
  return true;
}

Status PluginHost::lookUpSimulatorControl(SimulatorControl* control) const {
  // A look-up in a null handle would search the whole process.
  void* library = targetLibrary != nullptr ? targetLibrary : vendorLibrary;
  if (library == nullptr) return Status::error("ktsim_find, ktsim_set_finger, ktsim_set_auto");
  std::string missing;
  lookUp(library, "ktsim_find", &control->find, &missing);
  lookUp(library, "ktsim_set_finger", &control->setFinger, &missing);
  lookUp(library, "ktsim_set_auto", &control->setAuto, &missing);
  return missing.empty() ? Status() : Status::error(missing);
}

void PluginHost::settleScenario() {
  if (!isSimulator && scenarioSet) {
    if (options.scenarioGiven) {
      console.error("warning: --scenario is for the simulated SDK; %s is not it",
                    vendorFile.c_str());
    }
    toolEnv()->unsetVariable(kScenarioVariable);
  }
}

bool PluginHost::loadPlugin() {
  std::string reason;
  pluginLibrary = toolEnv()->openLibrary(pluginFile, false, &reason);
  if (pluginLibrary == nullptr) {
    console.error("cannot load the plug-in: %s", reason.c_str());
    return false;
  }
  void* symbol = toolEnv()->findSymbol(pluginLibrary, "getCapPlugins");
  if (symbol == nullptr) {
    console.error("%s is not a capture plug-in: it has no getCapPlugins", pluginFile.c_str());
    return false;
  }
  KtGetCapPluginsFn getCapPlugins;
  static_assert(sizeof getCapPlugins == sizeof symbol, "function and object pointers differ");
  std::memcpy(&getCapPlugins, &symbol, sizeof symbol);
  KtCaptureBase** list = getCapPlugins();
  if (list == nullptr || list[0] == nullptr) {
    console.error("the plug-in %s offers no capture interface", pluginFile.c_str());
    return false;
  }
  plugin = list[0];
  return true;
}

std::int32_t PluginHost::initialize(EventQueue* queue, bool sayFailure) {
  target.plugin = plugin;
  target.queue = queue;
  setCallbackTarget(&target);
  const std::int32_t code = plugin->initialize(ktcapOnSensorStatus);
  if (code != CAP_OK && !sayFailure) return code;
  if (code != CAP_OK) {
    console.error("initialize failed: %s", kthost::describeCode(code).c_str());
    if (code == CAP_ERR_LOAD_LIBRARY && vendorFile.empty()) {
      console.error(
          "with --vendor none the plug-in looks for %s by the loader's rules (LD_LIBRARY_PATH, "
          "the ldconfig cache, the default folders) and found none; or name it with --vendor PATH",
          kVendorLibraryName);
    }
    return code;
  }
  isInitialized = true;
  return code;
}

std::int32_t PluginHost::startCapture(const std::string& sensorId) {
  return plugin->startCapture(sensorId.c_str(), ktcapOnFingerStatus, ktcapOnImage, 0);
}

std::int32_t PluginHost::stopCapture(const std::string& sensorId) {
  return plugin->stopCapture(sensorId.c_str());
}

std::int32_t PluginHost::finalize() {
  if (!isInitialized) return CAP_OK;
  const std::int32_t code = plugin->finalize();
  isInitialized = false;
  // After finalize no callback runs or will be made.
  setCallbackTarget(nullptr);
  return code;
}

void PluginHost::close() {
  setCallbackTarget(nullptr);
  if (plugin != nullptr) {
    ktDeleteCapture(plugin);
    plugin = nullptr;
  }
  if (pluginLibrary != nullptr) {
    toolEnv()->closeLibrary(pluginLibrary);
    pluginLibrary = nullptr;
  }
  if (targetLibrary != nullptr) {
    toolEnv()->closeLibrary(targetLibrary);
    targetLibrary = nullptr;
  }
  if (vendorLibrary != nullptr) {
    toolEnv()->closeLibrary(vendorLibrary);
    vendorLibrary = nullptr;
  }
  // Unloaded, the recorder has written out its calls, and end.json unless
  // a write failed (it said why on stderr).
  if (isRecording) {
    isRecording = false;
    if (!present(joinPath(options.recordDir, "end.json"))) {
      console.error(
          "--record: the recording in %s is incomplete; it holds the calls written "
          "before the failure",
          options.recordDir.c_str());
      isRecordingFailed = true;
    }
  }
}

}  // namespace ktcap
