// exit_status.h - kt-capture's exit statuses, and the one function that
// chooses a run's status from how it ended.
#ifndef KT_TOOLS_EXIT_STATUS_H
#define KT_TOOLS_EXIT_STATUS_H

#include <cstddef>
#include <string>

namespace ktcap {

// Exit statuses of the tool; a signal that stopped the run gives 128 + its
// number (130 for SIGINT, 143 for SIGTERM).
enum ExitStatus : int {
  kExitComplete = 0,  // every sensor seen has its images (--list: a sensor was seen)
  kExitFailure = 1,   // an error, or nothing captured (nothing seen) in time
  kExitUsage = 2,     // a bad command line
  kExitPartial = 3,   // the time limit came first, but some images were written
};

// How the main loop of a run ended.
enum class RunEnd {
  Done,       // every sensor has its images (--list: the listing time is up)
  Quit,       // a key (--interactive), or the end of its input
  TimeLimit,  // the time limit came first
  Signal,     // SIGINT or SIGTERM
  Failure,    // an error was reported
};

struct RunResult {
  RunEnd end = RunEnd::TimeLimit;
  int signo = 0;            // the signal that came, at any time; 0 if none
  bool failed = false;      // an error was reported, at any time
  std::size_t sensors = 0;  // sensors seen
  int images = 0;           // images written
  int count = 0;            // images wanted per sensor; 0: no limit
  double timeLimit = 0.0;   // seconds
};

struct ExitDecision {
  int status = kExitComplete;
  std::string message;  // the last error line (without "kt-capture: "), or ""
};

// The exit status of a run that got as far as the plug-in's initialize, and
// the message that explains it when nothing else has.
ExitDecision decideExit(const RunResult& result);

}  // namespace ktcap

#endif  // KT_TOOLS_EXIT_STATUS_H
