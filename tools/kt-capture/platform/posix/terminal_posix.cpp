// terminal_posix.cpp - the terminal's key mode through termios (see terminal/terminal.h).
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "terminal/terminal.h"

namespace ktcap {

namespace {

// Set before gOn is, read by the handlers once it is.
int gFd = -1;
termios gSaved;
termios gKeyMode;
std::atomic<bool> gOn{false};

// Signals that end the process by default, and that the tool does not
// handle itself (SIGINT and SIGTERM end the run in order).
constexpr int kFatalSignals[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS,
                                 SIGFPE, SIGILL,  SIGSYS,  SIGXCPU, SIGXFSZ};
constexpr int kStopSignal = SIGTSTP;
constexpr int kContinueSignal = SIGCONT;
constexpr std::size_t kHandled = std::size(kFatalSignals) + 2;

struct Installed {
  int signo = 0;
  struct sigaction previous;
};
Installed gInstalled[kHandled];
std::size_t gInstalledCount = 0;

void putSavedMode() {
  if (gOn.load()) tcsetattr(gFd, TCSANOW, &gSaved);
}

void setDefaultAction(int signo) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

// The terminal back as it was, then the signal's own default action. The
// signal stays blocked until this returns, so it ends the process then.
void onFatalSignal(int signo) {
  putSavedMode();
  setDefaultAction(signo);
  raise(signo);
}

// Ctrl-Z: the terminal back for the shell, then the stop the default action
// would make, so that the shell reports the job as stopped as usual.
void onStopSignal(int signo) {
  const int savedErrno = errno;
  putSavedMode();
  struct sigaction mine;
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signo, &standard, &mine);
  raise(signo);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signo);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigaction(signo, &mine, nullptr);
  // Continued; or never stopped, as in a process group that no shell
  // controls, where the system discards the stop.
  if (gOn.load()) tcsetattr(gFd, TCSANOW, &gKeyMode);
  errno = savedErrno;
}

// Continued after a stop (Ctrl-Z, or SIGSTOP from outside): the key mode
// again. In the background this waits, stopped by SIGTTOU, for the job to
// come to the foreground.
void onContinueSignal(int) {
  const int savedErrno = errno;
  if (gOn.load()) tcsetattr(gFd, TCSANOW, &gKeyMode);
  errno = savedErrno;
}

// Installs `handler` for `signo` if the signal's action is the default one.
void installOverDefault(int signo, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signo, nullptr, &previous) != 0) return;
  const bool isDefault = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
  if (!isDefault || gInstalledCount >= kHandled) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signo, &action, nullptr) != 0) return;
  gInstalled[gInstalledCount].signo = signo;
  gInstalled[gInstalledCount].previous = previous;
  ++gInstalledCount;
}

}  // namespace

Status KeyTerminal::enter(int fd) {
  if (gOn.load()) return Status::error("the terminal is in key mode already");
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    return Status::error(std::string("cannot read the terminal's mode: ") + std::strerror(errno));
  }
  termios keys = saved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  gFd = fd;
  gSaved = saved;
  gKeyMode = keys;
  gOn.store(true);
  for (int signo : kFatalSignals) installOverDefault(signo, onFatalSignal);
  installOverDefault(kStopSignal, onStopSignal);
  installOverDefault(kContinueSignal, onContinueSignal);
  if (tcsetattr(fd, TCSANOW, &keys) != 0) {
    const int error = errno;
    restore();
    return Status::error(std::string("cannot set the terminal's mode: ") + std::strerror(error));
  }
  return Status();
}

void KeyTerminal::restore() {
  if (!gOn.load()) return;
  gOn.store(false);  // first, so that a SIGCONT now does not set the key mode again
  tcsetattr(gFd, TCSADRAIN, &gSaved);
  while (gInstalledCount > 0) {
    --gInstalledCount;
    sigaction(gInstalled[gInstalledCount].signo, &gInstalled[gInstalledCount].previous, nullptr);
  }
}

void KeyTerminal::restoreFromHandler() { putSavedMode(); }

}  // namespace ktcap
