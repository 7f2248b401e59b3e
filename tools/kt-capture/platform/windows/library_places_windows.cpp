// library_places_windows.cpp - where kt-capture.exe looks for the plug-in,
// the simulated SDK and the recording SDK (see session/paths.h): the
// plug-in and the simulator in its own folder (bin\ of the build and of the
// ZIP), the recorder, also named UFScannerC.dll, in recorder\ there.
#include <string>
#include <vector>

#include "session/paths.h"

namespace ktcap {

std::vector<std::string> pluginCandidates(const std::string& toolDir) {
  if (toolDir.empty()) return {};
  return {toolDir + "\\KtCaptureSuprema.dll"};
}

std::vector<std::string> simulatorCandidates(const std::string& toolDir) {
  if (toolDir.empty()) return {};
  return {toolDir + "\\UFScannerC.dll"};
}

std::vector<std::string> recorderCandidates(const std::string& toolDir) {
  if (toolDir.empty()) return {};
  return {toolDir + "\\recorder\\UFScannerC.dll"};
}

}  // namespace ktcap
