#include "files/temporary_file.h"

#include <atomic>
#include <cstring>

#include "platform/signals.h"

namespace ktcap {

namespace {

// A note's states. A thread takes a free note (Free -> Making), checks that
// the handler has not closed the notes, makes the file, copies its path and
// publishes it (Noted). The handler first closes the notes, then removes
// every Noted path, waiting for those Making: a thread that took its note
// after the close sees the close and makes no file, so none is missed. A
// path is written only while its note is Making, never while the handler
// may read it.
enum : int { kFree = 0, kMaking = 1, kNoted = 2 };

struct Note {
  std::atomic<int> state{kFree};
  char path[4096];
};

Note gNotes[kMaxTemporaryFiles];
std::atomic<bool> gClosed{false};

class Notes : public ktimg::TemporaryFileNotes {
 public:
  int create(ktimg::FileSystem* files, char* pattern, unsigned mode, int* note,
             std::string* error) override {
    const SignalsBlocked blocked;
    *note = -1;
    for (int i = 0; i < kMaxTemporaryFiles && *note < 0; ++i) {
      int expected = kFree;
      if (gNotes[i].state.compare_exchange_strong(expected, kMaking)) *note = i;
    }
    int fd = -1;
    if (*note >= 0 && gClosed.load()) {
      // The tool is ending: a file made now would be left behind.
      gNotes[*note].state.store(kFree);
      *note = -1;
      *error = "the tool is ending";
    } else {
      fd = files->createTemporary(pattern, mode, error);
      if (*note >= 0) {
        Note& slot = gNotes[*note];
        // A path too long for the note cannot be removed from a handler; it
        // is written all the same.
        if (fd >= 0 && std::strlen(pattern) < sizeof slot.path) {
          std::strcpy(slot.path, pattern);
          slot.state.store(kNoted);
        } else {
          slot.state.store(kFree);
          *note = -1;
        }
      }
    }
    return fd;
  }

  void forget(int note) override {
    if (note >= 0 && note < kMaxTemporaryFiles) gNotes[note].state.store(kFree);
  }
};

Notes gNotesObject;

}  // namespace

ktimg::TemporaryFileNotes* temporaryFileNotes() { return &gNotesObject; }

void removeTemporaryFilesFromHandler() {
  gClosed.store(true);
  for (Note& note : gNotes) {
    // Making takes a file's creation and a copy; 200 tries of 1 ms bound
    // the wait for a file system that hangs.
    for (int tries = 0; note.state.load() == kMaking && tries < 200; ++tries) pauseFromHandler();
    if (note.state.load() == kNoted) removeFileFromHandler(note.path);
  }
}

}  // namespace ktcap
