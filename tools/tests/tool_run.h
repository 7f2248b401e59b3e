// tool_run.h - kt-capture run as a child process by the end-to-end tests,
// under a deadline, its output collected.
#ifndef KT_TOOLS_TESTS_TOOL_RUN_H
#define KT_TOOLS_TESTS_TOOL_RUN_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace kttest {

struct Outcome {
  bool timedOut = false;
  int exitCode = -1;   // when it exited
  int killSignal = 0;  // when a signal ended it
  std::string out;
  std::string err;
};

struct ToolRun {
  std::vector<std::string> args;
  // Changes to the environment: a value sets the variable, nullopt removes it.
  // KTSIM_SCENARIO is removed unless set here.
  EnvChanges env;
  std::string workDir;
  double deadlineSeconds = 20.0;
  // Signals the tool starts with ignored, as a background job of a shell
  // that has no job control does; the others start with the default action.
  std::vector<int> ignoredSignals;
  // Called every few milliseconds while the tool runs, with what it has
  // written to stderr so far; may signal it.
  std::function<void(pid_t pid, const std::string& errSoFar)> whileRunning;
};

inline Outcome runTool(const ToolRun& run) {
  TempDir logs;
  const std::string outPath = logs.path() + "/stdout";
  const std::string errPath = logs.path() + "/stderr";

  const std::vector<std::string> envStrings = environmentWith(run.env);
  std::vector<char*> envp;
  for (const std::string& item : envStrings) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{KT_CAPTURE_EXE};
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  Outcome outcome;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts with default signal handling, whatever the runner's.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    for (int signo : run.ignoredSignals) signal(signo, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!run.workDir.empty() && chdir(run.workDir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(run.deadlineSeconds * 1000));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    if (run.whileRunning) run.whileRunning(pid, readFile(errPath));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.killSignal = WTERMSIG(status);
  outcome.out = readFile(outPath);
  outcome.err = readFile(errPath);
  return outcome;
}

inline std::string describe(const Outcome& outcome) {
  std::ostringstream text;
  text << "exit " << outcome.exitCode;
  if (outcome.killSignal != 0) text << ", killed by signal " << outcome.killSignal;
  if (outcome.timedOut) text << ", TIMED OUT";
  text << "\n--- stdout\n" << outcome.out << "--- stderr\n" << outcome.err;
  return text.str();
}

}  // namespace kttest

#endif  // KT_TOOLS_TESTS_TOOL_RUN_H
