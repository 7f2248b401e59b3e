#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/Files.h"
#include "testing/TempDir.h"

extern char** environ;

namespace kt {
namespace test {
namespace {

// Opens `path` onto descriptor `fd` in the child.
bool redirect(const std::string& path, int fd, int flags) {
  if (path.empty()) return true;
  const int opened = open(path.c_str(), flags, 0600);
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool ok = dup2(opened, fd) == fd;
  close(opened);
  return ok;
}

}  // namespace

std::vector<std::string> environmentWith(const EnvChanges& changes) {
  std::vector<std::string> strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    if (changes.find(item.substr(0, item.find('='))) == changes.end()) strings.push_back(item);
  }
  for (const auto& change : changes) {
    if (change.second) strings.push_back(change.first + "=" + *change.second);
  }
  return strings;
}

pid_t spawnChild(const ChildOptions& child) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> envStrings = environmentWith(child.env);
  std::vector<char*> envp;
  for (std::string& item : envStrings) envp.push_back(&item[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{child.program};
  argStrings.insert(argStrings.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (int signo : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGTSTP, SIGQUIT}) signal(signo, SIG_DFL);
  for (int signo : child.ignoredSignals) signal(signo, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!redirect(child.stdinPath, 0, O_RDONLY) ||
      !redirect(child.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC) ||
      !redirect(child.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC)) {
    _exit(126);
  }
  if (child.inChild && !child.inChild()) _exit(126);
  if (!child.workDir.empty() && chdir(child.workDir.c_str()) != 0) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

ChildExit waitChild(pid_t pid, std::chrono::milliseconds deadline,
                    const std::function<void()>& whileRunning) {
  ChildExit exit;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return exit;  // not our child, or already reaped
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exit.timedOut = true;
      break;
    }
    if (whileRunning) whileRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) exit.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.killSignal = WTERMSIG(status);
  return exit;
}

ChildRun runChild(ChildOptions child, std::chrono::milliseconds deadline,
                  const WhileRunning& whileRunning) {
  ChildRun run;
  TempDir logs("kt-child");
  if (!logs.ok()) {
    run.err = "<no folder for the child's output>";
    return run;
  }
  child.stdoutPath = logs / "stdout";
  child.stderrPath = logs / "stderr";
  if (child.stdinPath.empty()) child.stdinPath = "/dev/null";
  const pid_t pid = spawnChild(child);
  if (pid < 0) {
    run.err = "<fork failed>";
    return run;
  }
  static_cast<ChildExit&>(run) = waitChild(pid, deadline, [&] {
    if (whileRunning) whileRunning(pid, readFile(child.stderrPath));
  });
  run.out = readFile(child.stdoutPath);
  run.err = readFile(child.stderrPath);
  return run;
}

std::string describe(const ChildExit& exit) {
  std::string text = "exit " + std::to_string(exit.exitCode);
  if (exit.killSignal != 0) text += ", killed by signal " + std::to_string(exit.killSignal);
  if (exit.timedOut) text += ", TIMED OUT";
  return text;
}

std::string describe(const ChildRun& run) {
  return describe(static_cast<const ChildExit&>(run)) + "\n--- stdout\n" + run.out +
         "--- stderr\n" + run.err;
}

}  // namespace test
}  // namespace kt
