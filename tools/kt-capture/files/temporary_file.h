// temporary_file.h - the temporary files kt-capture is writing, noted where
// a signal handler can find them: a tool that ends at once on a second
// SIGINT or SIGTERM removes them first.
#ifndef KT_TOOLS_TEMPORARY_FILE_H
#define KT_TOOLS_TEMPORARY_FILE_H

#include "common/image/atomic_file.h"

namespace ktcap {

// Temporary files that may exist at once: one per image waiting for its
// rename, and the contact sheet.
constexpr int kMaxTemporaryFiles = 80;

// The notes (ktimg::TemporaryFileNotes), for the image writers. create()
// makes the file with SIGINT and SIGTERM blocked on its thread, so a handler
// finds either no file or a noted one; with every note taken it makes the
// file all the same, unnoted. Any thread.
ktimg::TemporaryFileNotes* temporaryFileNotes();

// From a signal handler (async-signal-safe): no file is noted from now on,
// and every noted file is removed. A file that another thread is making in
// that moment is waited for (at most about 0.2 s), then removed too.
void removeTemporaryFilesFromHandler();

}  // namespace ktcap

#endif  // KT_TOOLS_TEMPORARY_FILE_H
