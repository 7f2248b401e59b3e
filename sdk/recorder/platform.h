// platform.h - what the recorder does differently on each system; one file
// per system implements it (platform/posix/, platform/windows/), chosen by
// the build. The folder and its files are in folder.h, the target's loading
// in target.h.
#ifndef KT_RECORDER_PLATFORM_H
#define KT_RECORDER_PLATFORM_H

#include <string>

namespace ktrec {

// Has `inChild` called in a forked child (POSIX). Windows has no fork.
void callInForkedChild(void (*inChild)());

// Whether the library's unloading (its static destructors) may wait for the
// journal's thread to end. On Windows it runs under the loader lock, which
// an ending thread needs too, so there the journal is only finished when its
// thread is no longer running (UFS_Uninit ends it).
bool unloadMayJoinThreads();

// The time now in UTC, "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
std::string utcNow();

}  // namespace ktrec

#endif  // KT_RECORDER_PLATFORM_H
