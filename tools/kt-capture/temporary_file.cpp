#include "temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ktcap {

namespace {

// The noted path; written by the main thread only while gNoted is false,
// read by a handler (which runs on the main thread) only while it is true.
char gPath[4096];
std::atomic<bool> gNoted{false};

}  // namespace

int createTemporaryFile(std::vector<char>* pattern) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  const int fd = mkostemp(pattern->data(), O_CLOEXEC);
  const int error = errno;
  gNoted.store(false);
  // A path too long for the note cannot be removed from a handler; it is
  // written all the same.
  if (fd >= 0 && std::strlen(pattern->data()) < sizeof gPath) {
    std::strcpy(gPath, pattern->data());
    gNoted.store(true);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

void forgetTemporaryFile() { gNoted.store(false); }

void removeTemporaryFileFromHandler() {
  if (gNoted.load()) unlink(gPath);
}

}  // namespace ktcap
