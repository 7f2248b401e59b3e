#include "session/paths.h"

#include <filesystem>
#include <system_error>

#include "platform/tool_env.h"

#ifndef KT_DOCDIR_FROM_BINDIR
#define KT_DOCDIR_FROM_BINDIR "../share/doc/ktcapture-suprema-tools"
#endif

namespace ktcap {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) { return fs::u8path(utf8); }

}  // namespace

std::string executableDir() { return toolEnv()->programFolder(); }

std::string firstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    std::error_code error;
    if (fs::is_regular_file(pathOf(path), error)) return path;
  }
  return std::string();
}

bool isDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(pathOf(path), error);
}

std::string canonicalPath(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(pathOf(path), error);
  return error ? path : resolved.u8string();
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
    std::size_t next = pos + 1;
    while (next < dir.size() && !ktimg::isPathSeparator(dir[next])) ++next;
    if (next >= dir.size()) next = std::string::npos;
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty() || ktimg::isPathSeparator(partial.back()) || isDirectory(partial)) continue;
    bool exists = false;
    std::string reason;
    if (!toolEnv()->makeFolder(partial, pos == std::string::npos, &exists, &reason) && !exists) {
      return Status::error("cannot create folder '" + partial + "': " + reason);
    }
  }
  if (!isDirectory(dir)) return Status::error("'" + dir + "' is not a folder");
  return Status();
}

std::string userDocPath(const std::string& name) {
  const std::string toolDir = executableDir();
  if (!toolDir.empty()) {
    const std::string installed = joinPath(joinPath(toolDir, KT_DOCDIR_FROM_BINDIR), name);
    std::error_code error;
    if (fs::is_regular_file(pathOf(installed), error)) return canonicalPath(installed);
  }
  return "docs/" + name;
}

Status checkFolderOwner(const std::string& dir) { return toolEnv()->checkFolderOwner(dir); }

std::string privateFolderWarning(const std::string& dir) {
  return toolEnv()->privateFolderWarning(dir);
}

}  // namespace ktcap
