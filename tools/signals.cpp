#include "signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace ktcap {

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gWakeFd{-1};  // write end of the event queue's pipe
sigset_t gWaitMask;            // the main thread's mask while it waits

void onSignal(int signo) {
  const int savedErrno = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, signo);
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    const ssize_t written = write(fd, &byte, 1);
    static_cast<void>(written);
  }
  errno = savedErrno;
}

// A SIGINT or SIGTERM that came while the main thread was busy and has not
// been delivered yet; 0 if none. Takes it.
int takePendingSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signo : {SIGINT, SIGTERM}) {
    if (sigismember(&pending, signo) == 1) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signo);
      const timespec zero{0, 0};
      if (sigtimedwait(&one, nullptr, &zero) == signo) return signo;
    }
  }
  return 0;
}

}  // namespace

void prepareSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  gWaitMask = previous;
  sigdelset(&gWaitMask, SIGINT);
  sigdelset(&gWaitMask, SIGTERM);
  for (int signo : {SIGINT, SIGTERM}) {
    struct sigaction current;
    // A signal the tool was started with ignored (a background job) stays so.
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
  }
}

void setSignalWakeFd(int fd) { gWakeFd.store(fd); }

const sigset_t* signalWaitMask() { return &gWaitMask; }

bool signalArrived() {
  if (gSignal.load() != 0) return true;
  const int signo = takePendingSignal();
  if (signo == 0) return false;
  int none = 0;
  gSignal.compare_exchange_strong(none, signo);
  return true;
}

int arrivedSignal() { return gSignal.load(); }

int finalSignal() {
  const int signo = gSignal.load();
  return signo != 0 ? signo : takePendingSignal();
}

const char* signalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace ktcap
