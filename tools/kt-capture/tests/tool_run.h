// tool_run.h - kt-capture run as a child process by the end-to-end tests,
// under a deadline, its output collected (testing/ChildProcess.h).
#ifndef KT_TOOLS_TESTS_TOOL_RUN_H
#define KT_TOOLS_TESTS_TOOL_RUN_H

#include <dlfcn.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "tool_test_util.h"

namespace kttest {

using Outcome = kt::test::ChildRun;
using kt::test::describe;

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
  // Runs in the child before exec (kt::test::ChildOptions::inChild): a
  // resource limit, say.
  std::function<bool()> inChild;
  // Called every few milliseconds while the tool runs, with what it has
  // written to stderr so far; may signal it.
  kt::test::WhileRunning whileRunning;
};

inline Outcome runTool(const ToolRun& run) {
  kt::test::ChildOptions child;
  child.program = KT_CAPTURE_EXE;
  child.args = run.args;
  child.env = toolEnvironment(run.env);
  child.workDir = run.workDir;
  child.ignoredSignals = run.ignoredSignals;
  child.inChild = run.inChild;
  return kt::test::runChild(
      child, std::chrono::milliseconds(static_cast<long>(run.deadlineSeconds * 1000)),
      run.whileRunning);
}

// Whether this machine's loader finds a UFScannerC.dll by name by itself
// (one installed system-wide, say).
inline bool loaderFindsAnSdk() {
  void* library = dlopen("UFScannerC.dll", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

}  // namespace kttest

#endif  // KT_TOOLS_TESTS_TOOL_RUN_H
