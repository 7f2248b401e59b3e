// capture_session.h - one run of kt-capture: load the plug-in, capture from
// every sensor that arrives, write the images, finish with a contact sheet.
#ifndef KT_TOOLS_CAPTURE_SESSION_H
#define KT_TOOLS_CAPTURE_SESSION_H

#include <cstdint>
#include <string>

#include "options.h"

namespace ktcap {

// Exit statuses of the tool.
enum ExitStatus : int {
  kExitComplete = 0,  // every sensor seen has its images (--list: a sensor was seen)
  kExitFailure = 1,   // an error, or nothing captured (nothing seen) in time
  kExitUsage = 2,     // a bad command line
  kExitPartial = 3,   // the time limit came first, but some images were written
};

// "CAP_ERR_LOAD_LIBRARY (-1)" for a plug-in return code.
std::string describeCode(std::int32_t code);

// Blocks SIGINT and SIGTERM in the calling thread and installs their
// handlers. Call first in main, before any thread exists, so that every
// thread started later (the plug-in's and the SDK's) inherits the block and
// the signals reach the tool only where it waits for events.
void prepareSignals();

// Runs the tool with parsed options; returns the exit status.
int runSession(const Options& options);

}  // namespace ktcap

#endif  // KT_TOOLS_CAPTURE_SESSION_H
