// signals_posix.cpp - SIGINT and SIGTERM on POSIX (see signals.h).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "files/temporary_file.h"
#include "platform/posix/signal_mask.h"
#include "platform/signals.h"
#include "platform/tool_env.h"
#include "terminal/terminal.h"

namespace ktcap {

namespace {

// Set by prepareSignals before any thread starts, then only read.
sigset_t gHandled;   // SIGINT and SIGTERM, less those ignored at the start
sigset_t gWaitMask;  // the main thread's mask while it waits
bool gStdoutTerminal = false;

std::atomic<int> gSignal{0};            // the first signal that came
std::atomic<Wakeup*> gWakeup{nullptr};  // the event queue's

static_assert(sizeof(sigset_t) <= 128, "SignalsOpen keeps a sigset_t");

void writeAll(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A second signal: the tool ends here, with only async-signal-safe calls.
[[noreturn]] void abandon(int signo) {
  KeyTerminal::restoreFromHandler();
  removeTemporaryFilesFromHandler();
  // Below a progress line, if one is on the screen.
  if (gStdoutTerminal) writeAll(STDOUT_FILENO, "\r\033[K");
  writeAll(STDERR_FILENO, "kt-capture: ");
  writeAll(STDERR_FILENO, signalName(signo));
  writeAll(STDERR_FILENO,
           " again: exiting now, without waiting for the plug-in; the files written so far "
           "are kept\n");
  _exit(128 + signo);
}

void onSignal(int signo) {
  const int savedErrno = errno;
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signo)) abandon(signo);
  Wakeup* wakeup = gWakeup.load();
  if (wakeup != nullptr) wakeup->wake();  // a write to a pipe
  errno = savedErrno;
}

// A signal that came while the main thread had the signals blocked and has
// not been delivered yet; 0 if none. Takes it.
int takePendingSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signo : {SIGINT, SIGTERM}) {
    if (sigismember(&gHandled, signo) == 1 && sigismember(&pending, signo) == 1) {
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
  sigemptyset(&gHandled);
  for (int signo : {SIGINT, SIGTERM}) {
    struct sigaction current;
    if (sigaction(signo, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&gHandled, signo);
  }
  gStdoutTerminal = isatty(STDOUT_FILENO) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &gHandled, &previous);
  gWaitMask = previous;
  for (int signo : {SIGINT, SIGTERM}) {
    if (sigismember(&gHandled, signo) != 1) continue;
    sigdelset(&gWaitMask, signo);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A first signal during a plug-in call must not fail the SDK's own
    // system calls; ppoll is never restarted, so the wait still ends.
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
}

void setSignalWakeup(Wakeup* wakeup) { gWakeup.store(wakeup); }

const sigset_t* signalWaitMask() { return &gWaitMask; }

SignalsOpen::SignalsOpen() {
  pthread_sigmask(SIG_UNBLOCK, &gHandled, reinterpret_cast<sigset_t*>(previous));
}

SignalsOpen::~SignalsOpen() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous), nullptr);
}

SignalsBlocked::SignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, reinterpret_cast<sigset_t*>(previous));
}

SignalsBlocked::~SignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous), nullptr);
}

void removeFileFromHandler(const char* path) { unlink(path); }

void pauseFromHandler() {
  const timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

void openSignalsForGood() { pthread_sigmask(SIG_UNBLOCK, &gHandled, nullptr); }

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
