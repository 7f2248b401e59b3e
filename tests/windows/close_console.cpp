// close_console.cpp - closes the console under a program the way Windows
// does, for close_console_test.sh: starts PROGRAM with its arguments, waits
// until FILE exists, then runs the process's console control routine
// (kernel32's CtrlRoutine) with CTRL_CLOSE_EVENT on a new thread of that
// process, as the console does when its window is closed. When the handler
// returns, or after 5 s, Windows ends the process: so does this. The exit
// status is the program's.
//   close_console.exe FILE PROGRAM [ARGUMENT...]
// Paths and arguments without double quotes or spaces; a path may be a
// Unix one, which names a file of Wine's Z: drive.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The process's control routine, at the same address in every process.
using Routine = DWORD(WINAPI*)(void*);

std::wstring wideOf(const char* text) {
  std::wstring wide;
  if (text[0] == '/') wide = L"Z:";
  for (const char* c = text; *c != '\0'; ++c) wide += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return wide;
}

int fail(const char* what) {
  std::fprintf(stderr, "close_console: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: close_console.exe FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const std::wstring file = wideOf(argv[1]);
  std::wstring line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + wideOf(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return fail("cannot start the program");
  }
  // Until FILE exists (60 s at most), while the program runs.
  for (int tries = 0; GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++tries) {
    if (tries == 1200 || WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      return fail("the file did not appear within 60 s, or the program ended first");
    }
  }
  const auto routine = reinterpret_cast<Routine>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (routine == nullptr) return fail("kernel32 has no CtrlRoutine");
  HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                                     reinterpret_cast<void*>(CTRL_CLOSE_EVENT), 0, nullptr);
  if (thread == nullptr) return fail("cannot start the control routine in the program");
  // A handler that returns leaves CtrlRoutine's own result, 0 or 1; the
  // program's own exit ends the thread with the program's status.
  const DWORD waited = WaitForSingleObject(thread, 5000);
  DWORD threadStatus = 0;
  if (waited == WAIT_OBJECT_0) GetExitCodeThread(thread, &threadStatus);
  if (waited != WAIT_OBJECT_0 || threadStatus <= 1) {
    std::fprintf(stderr, "close_console: the handler %s: the program is ended, as Windows does\n",
                 waited == WAIT_OBJECT_0 ? "returned" : "did not return within 5 s");
    TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
  }
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    return fail("the program did not end within 30 s");
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
