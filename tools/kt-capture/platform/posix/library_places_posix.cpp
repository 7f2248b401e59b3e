// library_places_posix.cpp - where kt-capture looks for the plug-in, the
// simulated SDK and the recording SDK on Linux (see session/paths.h).
#include <string>
#include <vector>

#include "session/paths.h"

#ifndef KT_LIBDIR_FROM_BINDIR
#define KT_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace ktcap {

namespace {

constexpr const char* kPluginFile = "libKtCaptureSuprema.so";
constexpr const char* kVendorFile = "UFScannerC.dll";

void addUnique(std::vector<std::string>* list, const std::string& path) {
  for (const std::string& known : *list) {
    if (known == path) return;
  }
  list->push_back(path);
}

// `file` in the installed library folder's ktcapture/`installFolder`, then
// in the build tree's folder `buildFolder` beside the tool's; none when the
// tool's folder is unknown. The installed layout comes first: for a tool in
// /usr/bin the build tree's place is /usr/lib itself, where a stale or
// foreign libKtCaptureSuprema.so must not win over the tool's own copy;
// a build tree has no lib/.../ktcapture/ folder.
std::vector<std::string> candidatesOf(const std::string& toolDir, const std::string& buildFolder,
                                      const std::string& installFolder, const char* file) {
  std::vector<std::string> list;
  if (toolDir.empty()) return list;
  addUnique(&list, toolDir + "/" + KT_LIBDIR_FROM_BINDIR + "/ktcapture/" + installFolder + file);
  addUnique(&list, toolDir + "/../" + buildFolder + file);
  return list;
}

}  // namespace

std::vector<std::string> pluginCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "lib/", "", kPluginFile);
}

std::vector<std::string> simulatorCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "sim/", "sim/", kVendorFile);
}

std::vector<std::string> recorderCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "recorder/", "recorder/", kVendorFile);
}

}  // namespace ktcap
