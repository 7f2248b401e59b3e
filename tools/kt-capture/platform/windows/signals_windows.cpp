// signals_windows.cpp - Ctrl-C, Ctrl-Break and the console's closing (also
// the user's logoff and the system's shutdown) on Windows, through a console
// control handler (see signals.h). Windows runs the handler on a thread of
// its own: the first one is recorded and wakes the main thread's wait, a
// second one ends the tool at once. Ctrl-C counts as SIGINT, the others as
// SIGTERM, for the lines and the exit status.
//
// Once the handler returns from a close, logoff or shutdown, Windows ends
// the process at once, and it does so anyway about 5 s after the event.
// So for those the handler does not return: it waits while main stops the
// run in order and exits (which ends this thread too), and if that takes
// longer than kCloseWaitMs it ends the tool as a second signal would, with
// the temporary files removed.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "common/image/file_system.h"
#include "files/temporary_file.h"
#include "platform/signals.h"
#include "platform/tool_env.h"
#include "terminal/terminal.h"

namespace ktcap {
namespace {

// How long a close, logoff or shutdown waits for main's own end: under the
// 5 s that Windows gives the handler, with time left for the removal of
// the temporary files.
constexpr DWORD kCloseWaitMs = 4000;

std::atomic<int> gSignal{0};  // the first that came

// The event queue's Wakeup, which main frees when the run ends while a
// handler may be about to wake it. The handler holds the lock shared while
// it wakes, setSignalWakeup exclusive while it replaces the pointer: once
// setSignalWakeup(nullptr) returns, no handler is inside the old one.
SRWLOCK gWakeupLock = SRWLOCK_INIT;
Wakeup* gWakeup = nullptr;  // under gWakeupLock

void writeAll(DWORD which, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// A second one, or a close that main did not finish in time: the tool
// ends here, without waiting for the plug-in. `why` follows the signal's
// name in the line.
[[noreturn]] void abandon(int signo, const char* why) {
  KeyTerminal::restoreFromHandler();
  removeTemporaryFilesFromHandler();
  writeAll(STD_ERROR_HANDLE, "kt-capture: ");
  writeAll(STD_ERROR_HANDLE, signalName(signo));
  writeAll(STD_ERROR_HANDLE, why);
  writeAll(STD_ERROR_HANDLE,
           ": exiting now, without waiting for the plug-in; the files written so far are "
           "kept\n");
  // At once, as _exit: no library's teardown runs while its threads may be
  // inside the SDK.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signo));
  ExitProcess(static_cast<UINT>(128 + signo));
}

BOOL WINAPI onConsoleControl(DWORD type) {
  int signo = SIGTERM;
  bool ending = false;  // Windows ends the process when this returns
  switch (type) {
    case CTRL_C_EVENT:
      signo = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ending = true;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  const bool first = gSignal.compare_exchange_strong(none, signo);
  // A close after a Ctrl-C waits for the stop under way like a first one.
  if (!first && !ending) abandon(signo, " again");
  AcquireSRWLockShared(&gWakeupLock);
  if (gWakeup != nullptr) gWakeup->wake();
  ReleaseSRWLockShared(&gWakeupLock);
  if (!ending) return TRUE;
  // main's exit ends this wait, and the process, first.
  Sleep(kCloseWaitMs);
  abandon(signo, " (the console closed or the session ends) and the run did not stop within 4 s");
}

}  // namespace

void prepareSignals() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

void setSignalWakeup(Wakeup* wakeup) {
  AcquireSRWLockExclusive(&gWakeupLock);
  gWakeup = wakeup;
  ReleaseSRWLockExclusive(&gWakeupLock);
}

SignalsOpen::SignalsOpen() {}
SignalsOpen::~SignalsOpen() {}

SignalsBlocked::SignalsBlocked() {}
SignalsBlocked::~SignalsBlocked() {}

void openSignalsForGood() {}

bool signalArrived() { return gSignal.load() != 0; }

int arrivedSignal() { return gSignal.load(); }

int finalSignal() { return gSignal.load(); }

const char* signalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

void pauseFromHandler() { Sleep(1); }

// The handler runs on a thread of its own here, so it may take the file
// system's lock: a temporary file's kept handle is closed first, so that
// the file goes at once, and the hidden folder with the last of them.
void removeFileFromHandler(const char* path) { ktimg::systemFileSystem()->removeFile(path); }

}  // namespace ktcap
