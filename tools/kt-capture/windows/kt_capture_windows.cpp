// kt_capture_windows.cpp - kt-capture.exe, the capture tool of the Windows
// build. The same command line and exit statuses as on Linux (options.h,
// exit_status.h): with no options it loads KtCaptureSuprema.dll and the
// simulator, UFScannerC.dll, from its own folder, captures --count images
// from every scanner into PNG files with their resolution, and lays them out
// on a contact sheet. Ctrl-C (a console control handler) stops the run
// cleanly, a second one at once. The live view, --interactive, record and
// replay are not offered here: asking for them says so.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "code_names.h"
#include "common/Status.h"
#include "common/image/png_codec.h"
#include "files/contact_sheet.h"
#include "ktcapture/KtCaptureBase.h"
#include "session/exit_status.h"
#include "session/options.h"

namespace {

using ktcap::kExitComplete;
using ktcap::kExitFailure;
using ktcap::kExitUsage;

// Two scanners with a finger on each for 0.4 s every 0.6 s, as on Linux.
constexpr const char* kDefaultScenario =
    "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=400/200;"
    "fingeron_delay_us=1000";
constexpr const char* kSheetName = "contact-sheet.png";
constexpr const char* kUsage =
    "Usage: kt-capture [OPTION]... [--]\n"
    "Captures fingerprint images from every attached scanner through the Suprema\n"
    "capture plug-in, writes each as a PNG file and ends with a contact sheet.\n"
    "\n"
    "  --plugin PATH      the plug-in to load (default: KtCaptureSuprema.dll beside\n"
    "                     this program)\n"
    "  --vendor PATH      the scanner SDK to load before the plug-in (default: the\n"
    "                     simulated SDK, UFScannerC.dll, beside this program);\n"
    "                     \"none\": load nothing, the plug-in then finds\n"
    "                     UFScannerC.dll in this program's folder, System32 or a\n"
    "                     folder added with AddDllDirectory (see --check)\n"
    "  --scenario TEXT    scenario of the simulated SDK (default: %KTSIM_SCENARIO%,\n"
    "                     else two 300x400 scanners at 500 dpi with a finger every\n"
    "                     0.6 s)\n"
    "  --out DIR          folder for the images (default: .\\captures)\n"
    "  --count N          images per sensor, 1 to 999 (default: 3)\n"
    "  --time-limit SEC   give up after this many seconds (default: 30)\n"
    "  --list             print the sensors that arrive within a second, then exit\n"
    "  --check            where the plug-in and UFScannerC.dll are found, and which\n"
    "                     folders are searched for it\n"
    "  --quiet            print nothing but errors\n"
    "  --version, --help\n"
    "\n"
    "Not in the Windows build: --interactive, --serve, --record, --replay.\n"
    "Ctrl-C stops the run cleanly (exit status 130); a second Ctrl-C at once.\n"
    "Exit status: 0 done, 1 failure or nothing captured, 2 bad command line,\n"
    "3 time limit reached with some images written.\n";
// LoadLibraryExW: a path from its own folder; a name from the program's
// folder, System32 and added folders, never the current folder or PATH.
constexpr DWORD kLoadPath = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::filesystem::path programFolder() {
  std::wstring path(32768, L'\0');
  const DWORD chars = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(chars);
  return std::filesystem::path(path).parent_path();
}

HMODULE loadByPath(const std::filesystem::path& path) {
  const std::filesystem::path full = std::filesystem::absolute(path);
  return LoadLibraryExW(full.wstring().c_str(), nullptr, kLoadPath);
}

// An exported function of `module` as type F, or nullptr.
template <typename F>
F symbol(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string moduleFile(HMODULE module) {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
  return utf8(path);
}

// ---------------------------------------------------------------------------
// Events from the plug-in's threads, handed to the main loop.

struct Event {
  enum Kind { Plug, Unplug, Image, Stop } kind = Stop;
  std::string sensorId;
  ktimg::GrayImage image;
  int xDpi = 0;
  int yDpi = 0;
};

std::mutex gMutex;
std::condition_variable gChanged;
std::deque<Event> gEvents;  // guarded by gMutex
int gInterrupts = 0;        // Ctrl-C and its kin seen; guarded by gMutex

void post(Event event) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gEvents.push_back(std::move(event));
  }
  gChanged.notify_all();
}

void onStatus(const char* sensorId, int32_t code) {
  if (code != CAP_EVENT_SENSOR_PLUG && code != CAP_EVENT_SENSOR_UNPLUG) return;
  Event event;
  event.kind = code == CAP_EVENT_SENSOR_PLUG ? Event::Plug : Event::Unplug;
  event.sensorId = sensorId;
  post(std::move(event));
}

void onImage(const char* sensorId, int32_t width, int32_t height, const unsigned char* pixels,
             int32_t xResolution, int32_t yResolution) {
  Event event;
  event.kind = Event::Image;
  event.sensorId = sensorId;
  if (width > 0 && height > 0 && pixels != nullptr) {
    event.image.width = width;
    event.image.height = height;
    event.image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
  }
  event.xDpi = xResolution;
  event.yDpi = yResolution;
  post(std::move(event));
}

// The first Ctrl-C, Ctrl-Break or console close asks the run to stop; the
// second ends the process at once, as on Linux (130: 128 + SIGINT).
BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  int seen;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    seen = ++gInterrupts;
  }
  if (seen > 1) ExitProcess(130);
  gChanged.notify_all();
  return TRUE;
}

// ---------------------------------------------------------------------------

std::string fileSafe(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// Writes the PNG whole or not at all: a temporary file beside it, then a
// rename over the name.
ktcap::Status writePng(const std::filesystem::path& path, const ktimg::GrayImage& image, int xDpi,
                       int yDpi) {
  std::vector<unsigned char> png;
  KT_RETURN_IF_ERROR(ktimg::encodePng(image, ktimg::fastPng(xDpi, yDpi), &png));
  std::filesystem::path temporary = path;
  temporary += L".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
      return ktcap::Status::error("cannot write " + utf8(temporary.wstring()));
    }
  }
  if (!MoveFileExW(temporary.wstring().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.wstring().c_str());
    return ktcap::Status::error("cannot rename to " + utf8(path.wstring()));
  }
  return ktcap::Status();
}

struct SensorState {
  int images = 0;
  bool capturing = false;
  bool finished = false;
  ktcap::SheetRow row;
};

int run(const ktcap::Options& options) {
  const std::filesystem::path folder = programFolder();
  const std::filesystem::path pluginPath = options.pluginPath.empty()
                                               ? folder / L"KtCaptureSuprema.dll"
                                               : std::filesystem::u8path(options.pluginPath);
  HMODULE plugin = loadByPath(pluginPath);
  if (plugin == nullptr) {
    std::fprintf(stderr, "kt-capture: cannot load the plug-in %s (error %lu)\n",
                 utf8(pluginPath.wstring()).c_str(), GetLastError());
    return kExitFailure;
  }
  auto getCapPlugins = symbol<KtGetCapPluginsFn>(plugin, "getCapPlugins");
  if (getCapPlugins == nullptr) {
    std::fprintf(stderr, "kt-capture: %s has no getCapPlugins\n", moduleFile(plugin).c_str());
    return kExitFailure;
  }
  // The scanner SDK, loaded first so that the plug-in's open by name finds
  // it; "none" leaves the plug-in to look for it.
  HMODULE vendor = nullptr;
  if (options.vendorPath != "none") {
    const std::filesystem::path vendorPath = options.vendorPath.empty()
                                                 ? folder / L"UFScannerC.dll"
                                                 : std::filesystem::u8path(options.vendorPath);
    vendor = loadByPath(vendorPath);
    if (vendor == nullptr) {
      std::fprintf(stderr, "kt-capture: cannot load the scanner SDK %s (error %lu)\n",
                   utf8(vendorPath.wstring()).c_str(), GetLastError());
      return kExitFailure;
    }
    using CheckFn = int (*)(const char*, char*, int);
    using LoadFn = int (*)(const char*);
    auto check = symbol<CheckFn>(vendor, "ktsim_check_scenario");
    auto load = symbol<LoadFn>(vendor, "ktsim_load_scenario");
    if (check != nullptr && load != nullptr) {
      const char* fromEnvironment = std::getenv("KTSIM_SCENARIO");
      const std::string scenario = options.scenarioGiven        ? options.scenario
                                   : fromEnvironment != nullptr ? fromEnvironment
                                                                : kDefaultScenario;
      char problem[256] = "";
      if (check(scenario.c_str(), problem, sizeof problem) != 0) {
        std::fprintf(stderr, "kt-capture: bad scenario: %s\n", problem);
        return kExitUsage;
      }
      load(scenario.c_str());
      if (!options.quiet) std::printf("  scenario  %s\n", scenario.c_str());
    }
  }
  KtCaptureBase* capture = getCapPlugins()[0];
  if (capture == nullptr) {
    std::fprintf(stderr, "kt-capture: the plug-in lists no plug-in\n");
    return kExitFailure;
  }
  std::error_code made;
  const std::filesystem::path outDir = std::filesystem::u8path(options.outDir);
  std::filesystem::create_directories(outDir, made);
  if (made) {
    std::fprintf(stderr, "kt-capture: cannot make %s: %s\n", options.outDir.c_str(),
                 made.message().c_str());
    return kExitFailure;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  const int32_t initialized = capture->initialize(onStatus);
  if (initialized != CAP_OK) {
    std::fprintf(stderr, "kt-capture: initialize failed: %s\n",
                 kthost::describeCode(initialized).c_str());
    ktDeleteCapture(capture);
    return kExitFailure;
  }

  if (options.list) {
    // The sensors that arrive within a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    capture->finalize();
    std::size_t seen = 0;
    std::lock_guard<std::mutex> lock(gMutex);
    for (const Event& event : gEvents) {
      if (event.kind != Event::Plug) continue;
      std::printf("%s\n", event.sensorId.c_str());
      ++seen;
    }
    ktDeleteCapture(capture);
    return seen > 0 ? kExitComplete : kExitFailure;
  }

  ktcap::RunResult result;
  result.count = options.count;
  result.timeLimit = options.timeLimit;
  std::map<std::string, SensorState> sensors;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(options.timeLimit * 1000));
  auto allDone = [&] {
    if (sensors.empty()) return false;
    for (const auto& entry : sensors) {
      if (!entry.second.finished) return false;
    }
    return true;
  };
  for (;;) {
    Event event;
    {
      std::unique_lock<std::mutex> lock(gMutex);
      gChanged.wait_until(lock, end, [] { return !gEvents.empty() || gInterrupts > 0; });
      if (gInterrupts > 0) {
        result.end = ktcap::RunEnd::Signal;
        result.signo = 2;  // SIGINT
        break;
      }
      if (gEvents.empty()) {
        result.end = ktcap::RunEnd::TimeLimit;
        break;
      }
      event = std::move(gEvents.front());
      gEvents.pop_front();
    }
    SensorState& sensor = sensors[event.sensorId];
    if (event.kind == Event::Plug) {
      sensor.row.label = event.sensorId;
      const int32_t code = capture->startCapture(event.sensorId.c_str(), nullptr, onImage, 0);
      if (code == CAP_OK) {
        sensor.capturing = true;
        if (!options.quiet) std::printf("  plugged   %s\n", event.sensorId.c_str());
      } else {
        std::fprintf(stderr, "kt-capture: startCapture(%s) failed: %s\n", event.sensorId.c_str(),
                     kthost::describeCode(code).c_str());
        result.failed = true;
      }
    } else if (event.kind == Event::Unplug) {
      sensor.capturing = false;
      if (!options.quiet) std::printf("  unplugged %s\n", event.sensorId.c_str());
    } else if (event.kind == Event::Image && !sensor.finished) {
      char name[64];
      std::snprintf(name, sizeof name, "%s-%03d.png", fileSafe(event.sensorId).c_str(),
                    sensor.images + 1);
      const std::filesystem::path path = outDir / name;
      const ktcap::Status written = event.image.wellFormed()
                                        ? writePng(path, event.image, event.xDpi, event.yDpi)
                                        : ktcap::Status::error("bad image size");
      if (!written.ok()) {
        std::fprintf(stderr, "kt-capture: %s: %s\n", name, written.message().c_str());
        result.failed = true;
        continue;
      }
      ++sensor.images;
      ++result.images;
      if (!options.quiet) {
        std::printf("  %s  %dx%d, %d dpi\n", utf8(path.wstring()).c_str(), event.image.width,
                    event.image.height, event.xDpi);
      }
      const int factor =
          ktcap::thumbnailFactor(event.image.width, event.image.height, options.count);
      char caption[16];
      std::snprintf(caption, sizeof caption, "%03d", sensor.images);
      sensor.row.tiles.push_back({ktcap::shrinkImage(event.image, factor), caption});
      if (sensor.images >= options.count) {
        sensor.finished = true;
        if (sensor.capturing) capture->stopCapture(event.sensorId.c_str());
        sensor.capturing = false;
        if (allDone()) {
          result.end = ktcap::RunEnd::Done;
          break;
        }
      }
    }
  }
  result.sensors = sensors.size();
  for (auto& entry : sensors) {
    if (entry.second.capturing) capture->stopCapture(entry.first.c_str());
  }
  capture->finalize();
  ktDeleteCapture(capture);

  if (result.images > 0) {
    std::vector<ktcap::SheetRow> rows;
    for (auto& entry : sensors) rows.push_back(std::move(entry.second.row));
    const ktcap::Status written =
        writePng(outDir / kSheetName, ktcap::composeContactSheet(rows), 0, 0);
    if (written.ok()) {
      if (!options.quiet)
        std::printf("  contact sheet  %s\n", utf8((outDir / kSheetName).wstring()).c_str());
    } else {
      std::fprintf(stderr, "kt-capture: %s\n", written.message().c_str());
      result.failed = true;
    }
  }
  const ktcap::ExitDecision decision = ktcap::decideExit(result);
  if (!decision.message.empty()) std::fprintf(stderr, "kt-capture: %s\n", decision.message.c_str());
  return decision.status;
}

// --check on Windows: where the plug-in and the scanner SDK are found, and
// which folders a load of UFScannerC.dll by name searches.
int check(const ktcap::Options& options) {
  const std::filesystem::path folder = programFolder();
  const std::filesystem::path pluginPath = options.pluginPath.empty()
                                               ? folder / L"KtCaptureSuprema.dll"
                                               : std::filesystem::u8path(options.pluginPath);
  bool ok = true;
  HMODULE plugin = loadByPath(pluginPath);
  const bool entries = plugin != nullptr && GetProcAddress(plugin, "getCapPlugins") != nullptr &&
                       GetProcAddress(plugin, "getCapPluginsEx") != nullptr;
  std::printf("plug-in       %s: %s\n", utf8(pluginPath.wstring()).c_str(),
              plugin == nullptr ? "cannot be loaded"
              : entries         ? "loads, exports getCapPlugins and getCapPluginsEx"
                                : "loads, but lacks its entry points");
  ok = ok && entries;
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(&system[0], MAX_PATH));
  std::printf(
      "scanner SDK   the plug-in opens UFScannerC.dll by name; Windows takes a module of\n"
      "              that name already loaded in the process, else searches, in order:\n"
      "                1. the host program's folder (for kt-capture: %s)\n"
      "                2. %s\n"
      "                3. folders the host added with AddDllDirectory\n"
      "              never the current folder and never PATH.\n",
      utf8(folder.wstring()).c_str(), utf8(system).c_str());
  HMODULE vendor = LoadLibraryExW(L"UFScannerC.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (vendor == nullptr) {
    std::printf("              not found there (error %lu)\n", GetLastError());
    ok = false;
  } else {
    const bool simulated = GetProcAddress(vendor, "ktsim_attach") != nullptr;
    std::printf("              found: %s%s\n", moduleFile(vendor).c_str(),
                simulated ? " (the simulated SDK)" : "");
  }
  std::printf("left out      the live view, --interactive, record and replay (Windows build)\n");
  return ok ? kExitComplete : kExitFailure;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The command line as UTF-8, from Windows' own UTF-16 copy.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8(wide[i]));
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  ktcap::Options options;
  const ktcap::Status parsed = ktcap::parseOptions(count, argv.data(), &options);
  if (!parsed.ok()) {
    std::fprintf(stderr, "kt-capture: %s\n", parsed.message().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitComplete;
  }
  if (options.version) {
    std::printf("kt-capture %s\n", KT_CAPTURE_VERSION);
    return kExitComplete;
  }
  const char* missing = options.serveGiven           ? "--serve (the live view)"
                        : options.interactive        ? "--interactive"
                        : !options.recordDir.empty() ? "--record"
                        : !options.replayDir.empty() ? "--replay"
                        : options.format != ktrec::RecordFormat::Png
                            ? "--format (finger image records)"
                        : options.verify          ? "--verify"
                        : options.minQuality >= 0 ? "--min-quality"
                                                  : nullptr;
  if (missing != nullptr) {
    std::fprintf(stderr,
                 "kt-capture: %s is not offered in the Windows build (see docs/windows.md)\n",
                 missing);
    return kExitUsage;
  }
  if (options.check) return check(options);
  return run(options);
}
