// ThreadsWindows.cpp - testing/Threads.h for the Windows build. Windows
// shows no thread's wait state to another thread, so a thread counts as
// blocked once its CPU time has stopped growing for 50 ms: a thread that
// set a flag and then waits on a lock uses no more time.
#include <windows.h>

#include <chrono>
#include <thread>

#include "testing/Threads.h"

namespace kt {
namespace test {
namespace {

// The thread's kernel and user time in 100 ns units, or -1 once it is gone.
long long cpuTime(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
  DWORD code = 0;
  if (GetExitCodeThread(thread, &code) && code != STILL_ACTIVE) return -1;
  auto value = [](const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return value(kernel) + value(user);
}

}  // namespace

pid_t currentThreadId() { return static_cast<pid_t>(GetCurrentThreadId()); }

bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds deadline) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
  if (thread == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + deadline;
  const auto still = std::chrono::milliseconds(50);
  long long last = cpuTime(thread);
  auto stillSince = std::chrono::steady_clock::now();
  bool blocked = false;
  while (last >= 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long now = cpuTime(thread);
    if (now != last) {
      last = now;
      stillSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - stillSince >= still) {
      blocked = true;
      break;
    }
  }
  CloseHandle(thread);
  return blocked;
}

int threadsNamed(const std::string&) { return -1; }

}  // namespace test
}  // namespace kt
