// folder.h - the recording folder, created owner-only, and its files (one
// implementation per system: platform/posix/folder_posix.cpp,
// platform/windows/folder_windows.cpp). Descriptors are the C runtime's.
#ifndef KT_RECORDER_FOLDER_H
#define KT_RECORDER_FOLDER_H

#include <cstddef>
#include <string>

#include "common/Status.h"

namespace ktrec {

// Opens the folder at `path` for a new recording and puts its descriptor
// (O_DIRECTORY, close-on-exec) into *folder, or returns an error that says
// why not.
//
// A missing folder is created (its parent must exist) with mode 0700 (on
// Windows: an access list that grants the user alone). An
// existing one is taken only when it is empty, a real folder (the last
// component is never followed as a symlink), owned by this user and closed
// to group and others; anything else is refused and left as it is, so a
// recording never mixes with other files and never lands where others can
// read it. Files are then created inside through the descriptor, 0600.
ktcap::Status openRecordingFolder(const std::string& path, int* folder);

// Creates the new file `name` in the folder, 0600 whatever the umask;
// fails if it exists. Returns the descriptor (write-only, append) or -1.
int createRecordingFile(int dirFd, const char* name);

// Removes the file `name` of the folder (one that could not be written).
void removeRecordingFile(int dirFd, const char* name);

// Cuts the file back to `size` bytes; false with errno set on failure.
bool truncateRecordingFile(int fd, long long size);

// Closes a descriptor of the folder or of one of its files.
void closeRecordingFile(int fd);

// Writes all of `size` bytes; false with errno set on failure. *written
// (when given) says how many were written, also on failure.
bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

}  // namespace ktrec

#endif  // KT_RECORDER_FOLDER_H
