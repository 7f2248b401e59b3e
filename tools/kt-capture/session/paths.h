// paths.h - where kt-capture finds the plug-in and the simulated SDK.
#ifndef KT_TOOLS_PATHS_H
#define KT_TOOLS_PATHS_H

#include <string>
#include <vector>

#include "common/Status.h"

namespace ktcap {

// The folder of the running program, or "" if unknown.
std::string executableDir();

// Places to look, in order, relative to the tool's folder (one file per
// system in platform/): on Linux the installed
// layout first (bin/kt-capture beside lib/ktcapture/ and lib/ktcapture/sim/),
// then the build tree (build/bin/kt-capture beside build/lib and build/sim);
// on Windows the tool's own folder.
std::vector<std::string> pluginCandidates(const std::string& toolDir);
std::vector<std::string> simulatorCandidates(const std::string& toolDir);
// The recording SDK (build/recorder, lib/ktcapture/recorder), for --record.
std::vector<std::string> recorderCandidates(const std::string& toolDir);

// The first candidate that is a regular file, or "" when none is.
std::string firstExisting(const std::vector<std::string>& candidates);

bool isDirectory(const std::string& path);

// The path with symbolic links and "." and ".." resolved, or `path` itself
// when it cannot be resolved.
std::string canonicalPath(const std::string& path);

// Where a user finds the page `name` of the docs (install.md, say): the copy
// the tools package installs beside this tool (share/doc/ktcapture-suprema-
// tools/NAME), or "docs/NAME" of the source tree when there is none.
std::string userDocPath(const std::string& name);

// "a" + "b" -> "a/b" without doubling a trailing slash.
std::string joinPath(const std::string& dir, const std::string& name);

// Creates dir and its missing parents. A dir made here is owner-only
// (0700): it is for fingerprints. Its parents are made as mkdir -p makes
// them; a dir that exists is left as it is.
Status makeDirectories(const std::string& dir);

// A folder for this user's fingerprints must be this user's own: an error
// when `dir` (the folder a link there leads to included) or a link at its
// path belongs to another user, as a folder another user made in /tmp
// would. Its files could be read, replaced or planted by that user, and
// no chmod of this user's could change it.
Status checkFolderOwner(const std::string& dir);

// For a folder that holds fingerprints: "" when only its owner can list it
// or write in it, else a warning that says who else can and how to stop it.
std::string privateFolderWarning(const std::string& dir);

}  // namespace ktcap

#endif  // KT_TOOLS_PATHS_H
