// signals_windows.cpp - Ctrl-C, Ctrl-Break and the console's closing on
// Windows, through a console control handler (see signals.h). Windows runs
// the handler on a thread of its own: the first one is recorded and wakes
// the main thread's wait, a second one ends the tool at once. Ctrl-C counts
// as SIGINT, the others as SIGTERM, for the lines and the exit status.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "common/image/windows/windows_text.h"
#include "files/temporary_file.h"
#include "platform/signals.h"
#include "platform/tool_env.h"
#include "terminal/terminal.h"

namespace ktcap {
namespace {

std::atomic<int> gSignal{0};            // the first that came
std::atomic<Wakeup*> gWakeup{nullptr};  // the event queue's

void writeAll(DWORD which, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// A second one: the tool ends here, without waiting for the plug-in.
[[noreturn]] void abandon(int signo) {
  KeyTerminal::restoreFromHandler();
  removeTemporaryFilesFromHandler();
  writeAll(STD_ERROR_HANDLE, "kt-capture: ");
  writeAll(STD_ERROR_HANDLE, signalName(signo));
  writeAll(STD_ERROR_HANDLE,
           " again: exiting now, without waiting for the plug-in; the files written so far "
           "are kept\n");
  // At once, as _exit: no library's teardown runs while its threads may be
  // inside the SDK.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signo));
  ExitProcess(static_cast<UINT>(128 + signo));
}

BOOL WINAPI onConsoleControl(DWORD type) {
  int signo;
  switch (type) {
    case CTRL_C_EVENT:
      signo = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      signo = SIGTERM;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signo)) abandon(signo);
  Wakeup* wakeup = gWakeup.load();
  if (wakeup != nullptr) wakeup->wake();
  return TRUE;
}

}  // namespace

void prepareSignals() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

void setSignalWakeup(Wakeup* wakeup) { gWakeup.store(wakeup); }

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

void removeFileFromHandler(const char* path) { DeleteFileW(ktimg::wideOf(path).c_str()); }

}  // namespace ktcap
