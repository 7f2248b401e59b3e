// terminal_windows.cpp - the console's key mode on Windows (see
// terminal/terminal.h): line input and echo off, so each key can be read as
// it is pressed; processed input stays on, so Ctrl-C still reaches the
// console control handler. The mode is put back by restore() and by a
// second Ctrl-C's handler.
#include <io.h>
#include <windows.h>

#include <atomic>

#include "common/image/windows/windows_text.h"
#include "terminal/terminal.h"

namespace ktcap {
namespace {

// Set before gOn is, read by the handler once it is.
HANDLE gConsole = nullptr;
DWORD gSaved = 0;
std::atomic<bool> gOn{false};

}  // namespace

Status KeyTerminal::enter(int fd) {
  if (gOn.load()) return Status::error("the terminal is in key mode already");
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD saved = 0;
  if (!GetConsoleMode(console, &saved)) {
    return Status::error("cannot read the console's mode: " +
                         ktimg::systemErrorText(GetLastError()));
  }
  const DWORD keys =
      (saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  gConsole = console;
  gSaved = saved;
  gOn.store(true);
  if (!SetConsoleMode(console, keys)) {
    const DWORD error = GetLastError();
    restore();
    return Status::error("cannot set the console's mode: " + ktimg::systemErrorText(error));
  }
  return Status();
}

void KeyTerminal::restore() {
  if (!gOn.load()) return;
  gOn.store(false);
  SetConsoleMode(gConsole, gSaved);
}

void KeyTerminal::restoreFromHandler() {
  if (gOn.load()) SetConsoleMode(gConsole, gSaved);
}

}  // namespace ktcap
