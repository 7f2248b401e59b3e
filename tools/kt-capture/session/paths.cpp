#include "session/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KT_LIBDIR_FROM_BINDIR
#define KT_LIBDIR_FROM_BINDIR "../lib"
#endif
#ifndef KT_DOCDIR_FROM_BINDIR
#define KT_DOCDIR_FROM_BINDIR "../share/doc/ktcapture-suprema-tools"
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

std::string executableDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> pluginCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "lib/", "", kPluginFile);
}

std::vector<std::string> simulatorCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "sim/", "sim/", kVendorFile);
}

std::vector<std::string> recorderCandidates(const std::string& toolDir) {
  return candidatesOf(toolDir, "recorder/", "recorder/", kVendorFile);
}

std::string firstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return std::string();
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string canonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Status makeDirectories(const std::string& dir) {
  if (dir.empty() || isDirectory(dir)) return Status();
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    const std::size_t next = dir.find('/', pos + 1);
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/" || isDirectory(partial)) continue;
    const mode_t mode = pos == std::string::npos ? 0700 : 0777;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::error("cannot create folder '" + partial + "': " + std::strerror(errno));
    }
  }
  if (!isDirectory(dir)) return Status::error("'" + dir + "' is not a folder");
  return Status();
}

std::string userDocPath(const std::string& name) {
  const std::string toolDir = executableDir();
  if (!toolDir.empty()) {
    const std::string installed = joinPath(joinPath(toolDir, KT_DOCDIR_FROM_BINDIR), name);
    struct stat st;
    if (stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return canonicalPath(installed);
  }
  return "docs/" + name;
}

Status checkFolderOwner(const std::string& dir) {
  const uid_t self = geteuid();
  struct stat link;
  if (lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != self) {
    return Status::error("'" + dir + "' is a link of another user's (uid " +
                         std::to_string(link.st_uid) + "); choose a folder of your own with --out");
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    return Status::error("cannot check '" + dir + "': " + std::strerror(errno));
  }
  if (st.st_uid != self) {
    return Status::error("'" + dir + "' belongs to another user (uid " + std::to_string(st.st_uid) +
                         "), who could read, replace or plant its files; choose a folder of your "
                         "own with --out");
  }
  return Status();
}

std::string privateFolderWarning(const std::string& dir) {
  struct stat st;
  constexpr mode_t kOthers = S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH;
  if (stat(dir.c_str(), &st) != 0 || (st.st_mode & kOthers) == 0) return std::string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const bool write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  const char* who = (st.st_mode & (S_IROTH | S_IWOTH)) != 0 ? "every user" : "its group";
  const std::string can = read && write ? "listed and written in" : write ? "written in" : "listed";
  return "warning: '" + dir + "' (mode " + mode + ") can be " + can + " by " + who +
         "; its images are owner-only (0600), but it holds fingerprints: 'chmod 700 " + dir +
         "' makes it private";
}

}  // namespace ktcap
