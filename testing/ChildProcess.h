// ChildProcess.h - runs a program as a child process with a deadline: its
// environment made from this process's with changes, its output collected
// in files, and a child that outlives its deadline killed, never waited on
// for ever.
#ifndef KT_TESTING_CHILDPROCESS_H
#define KT_TESTING_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kt {
namespace test {

// Changes to the environment: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` made, as NAME=VALUE strings.
std::vector<std::string> environmentWith(const EnvChanges& changes);

struct ChildOptions {
  std::string program;            // a path; also the child's argv[0]
  std::vector<std::string> args;  // the arguments after argv[0]
  EnvChanges env;                 // changes to this process's environment
  std::string workDir;            // empty: this process's
  std::string stdinPath;          // empty: inherited
  std::string stdoutPath;         // created or truncated; empty: inherited
  std::string stderrPath;         // likewise
  // Signals the child starts with ignored (as a background job of a shell
  // without job control); all others start with the default action.
  std::vector<int> ignoredSignals;
  // Runs in the child after the streams above are set up and before exec,
  // for descriptors of the caller's own (pipes, a terminal). Only calls
  // that are safe after fork (open, dup2, setsid, ioctl); returns false to
  // fail the start.
  std::function<bool()> inChild;
};

// Starts the child with default signal handling and no blocked signals,
// whatever this process has. Returns its pid, or -1 when fork failed. A
// child that cannot set itself up exits with 126, one whose exec failed
// with 127.
pid_t spawnChild(const ChildOptions& child);

struct ChildExit {
  bool timedOut = false;  // killed at the deadline
  int exitCode = -1;      // when it exited
  int killSignal = 0;     // when a signal ended it
};

// Waits for the child, calling `whileRunning` (may be empty) every few
// milliseconds meanwhile; kills it with SIGKILL once `deadline` has passed.
ChildExit waitChild(pid_t pid, std::chrono::milliseconds deadline,
                    const std::function<void()>& whileRunning = nullptr);

struct ChildRun : ChildExit {
  std::string out;  // what it wrote to stdout
  std::string err;  // and to stderr
};

// Runs the child to its end with stdout and stderr collected (the paths of
// `child` for them are ignored) and stdin from /dev/null unless `child` names
// a file. `whileRunning` is called every few milliseconds with the child's
// pid and what it has written to stderr so far; it may, for example,
// signal the child.
using WhileRunning = std::function<void(pid_t pid, const std::string& errSoFar)>;
ChildRun runChild(ChildOptions child, std::chrono::milliseconds deadline,
                  const WhileRunning& whileRunning = nullptr);

// "exit 0", "exit -1, killed by signal 9, TIMED OUT": for failure messages.
std::string describe(const ChildExit& exit);
// The same followed by the output, for a ChildRun.
std::string describe(const ChildRun& run);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_CHILDPROCESS_H
