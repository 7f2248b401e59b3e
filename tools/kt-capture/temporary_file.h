// temporary_file.h - the one temporary file kt-capture's main thread is
// writing, noted where a signal handler can find it: a tool that ends at
// once on a second SIGINT or SIGTERM removes it first.
#ifndef KT_TOOLS_TEMPORARY_FILE_H
#define KT_TOOLS_TEMPORARY_FILE_H

#include <vector>

namespace ktcap {

// mkostemp(pattern, O_CLOEXEC), with the file noted. SIGINT and SIGTERM are
// blocked in between, so a handler finds either no file or a noted one.
// Returns the descriptor, or -1 (errno set). Main thread, one file at a
// time.
int createTemporaryFile(std::vector<char>* pattern);

// The noted file has been renamed into place or removed.
void forgetTemporaryFile();

// From a signal handler (async-signal-safe): removes the noted file, if any.
void removeTemporaryFileFromHandler();

}  // namespace ktcap

#endif  // KT_TOOLS_TEMPORARY_FILE_H
