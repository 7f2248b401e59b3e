// setup_check_windows.cpp - kt-capture --check on Windows (see
// setup_check.h): whether the plug-in loads and exports its two entry
// points, and which folders a load of UFScannerC.dll by name searches, with
// the one found there.
#include <windows.h>

#include <cstdio>
#include <string>

#include "check/setup_check.h"
#include "common/image/windows/windows_text.h"
#include "platform/tool_env.h"
#include "session/exit_status.h"
#include "session/paths.h"

namespace ktcap {

int runSetupCheck(const Options& options) {
  using ktimg::systemErrorText;
  using ktimg::utf8Of;
  ToolEnv* env = toolEnv();
  const std::string folder = env->programFolder();
  std::printf("kt-capture %s: setup check\n", KT_CAPTURE_VERSION);
  std::string pluginPath = options.pluginPath;
  if (pluginPath.empty()) {
    const std::vector<std::string> candidates = pluginCandidates(folder);
    pluginPath = candidates.empty() ? std::string("KtCaptureSuprema.dll") : candidates[0];
  }
  std::string reason;
  void* plugin = env->openLibrary(pluginPath, false, &reason);
  const bool entries = plugin != nullptr && env->findSymbol(plugin, "getCapPlugins") != nullptr &&
                       env->findSymbol(plugin, "getCapPluginsEx") != nullptr;
  const std::string pluginState = plugin == nullptr ? "cannot be loaded: " + reason
                                  : entries ? "loads, exports getCapPlugins and getCapPluginsEx"
                                            : "loads, but lacks its entry points";
  std::printf("plug-in       %s: %s\n", pluginPath.c_str(), pluginState.c_str());
  bool ok = entries;
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(&system[0], MAX_PATH));
  // The plug-in's own folder, as the plug-in finds it: its DLL's path.
  std::wstring pluginFolder;
  if (plugin != nullptr) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(static_cast<HMODULE>(plugin), &path[0],
                                   static_cast<DWORD>(path.size())));
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) pluginFolder = path.substr(0, slash);
  }
  std::printf(
      "scanner SDK   the plug-in opens UFScannerC.dll by name; it takes a module of that\n"
      "              name already loaded in the process, else searches, in order:\n"
      "                1. the plug-in's own folder (%s)\n"
      "                2. the host program's folder (for kt-capture: %s)\n"
      "                3. %s\n"
      "                4. folders the host added with AddDllDirectory\n"
      "              never the current folder and never PATH.\n",
      pluginFolder.empty() ? "unknown: the plug-in did not load" : utf8Of(pluginFolder).c_str(),
      folder.c_str(), utf8Of(system).c_str());
  HMODULE vendor = nullptr;
  if (!pluginFolder.empty()) {
    vendor = LoadLibraryExW((pluginFolder + L"\\UFScannerC.dll").c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (vendor == nullptr) {
    vendor = LoadLibraryExW(L"UFScannerC.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (vendor == nullptr) {
    std::printf("              not found there: %s\n", systemErrorText(GetLastError()).c_str());
    ok = false;
  } else {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(vendor, &path[0], static_cast<DWORD>(path.size())));
    const bool simulated = GetProcAddress(vendor, "ktsim_attach") != nullptr;
    std::printf("              found: %s%s\n", utf8Of(path).c_str(),
                simulated ? " (the simulated SDK)" : "");
    FreeLibrary(vendor);
  }
  std::printf("left out      the live view (--serve): no libmicrohttpd for Windows\n");
  if (plugin != nullptr) env->closeLibrary(plugin);
  return ok ? kExitComplete : kExitFailure;
}

}  // namespace ktcap
