#include "testing/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "testing/Deadline.h"
#include "testing/Files.h"

namespace kt {
namespace test {
namespace {

// The state letter of /proc/self/task/<tid>/stat: the field after the
// parenthesised name (which may itself hold spaces and parentheses).
char threadState(pid_t tid) {
  const std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// Whether the thread is inside a futex call (a lock, a condition-variable
// wait); true when the kernel does not say (/proc/.../syscall unreadable).
bool inFutex(pid_t tid) {
  const std::string call = readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  if (call.empty()) return true;
  return call.compare(0, call.find(' '), std::to_string(SYS_futex)) == 0;
}

}  // namespace

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds deadline) {
  char seen = '?';
  const bool settled = waitUntil(
      [&] {
        seen = threadState(tid);
        return ((seen == 'S' || seen == 'D') && inFutex(tid)) || seen == '?';
      },
      deadline);
  return settled && seen != '?';
}

int threadsNamed(const std::string& name) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/task", error), end;
  if (error) return -1;
  int n = 0;
  for (; !error && it != end; it.increment(error)) {
    std::string comm = readFile(it->path().string() + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

}  // namespace test
}  // namespace kt
