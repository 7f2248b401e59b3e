// signals.h - SIGINT and SIGTERM in kt-capture: the first one ends a run in
// order (captures stopped, the plug-in finalized, the contact sheet
// written); a second one ends the tool at once.
//
// They are blocked in every thread. The main thread opens them while it
// waits for events, while it makes a plug-in call that may wait (a stop, a
// finalize), and for good once a first one has come. The first one is
// recorded and wakes the wait through the event queue's pipe. A second one
// (the plug-in does not stop: an SDK whose abort does nothing, say) says so,
// puts the terminal's mode back, removes the temporary file being written
// and exits with 128 + its number without waiting for the plug-in; the
// files already written stay.
//
// A signal that was ignored when the tool started (a background job of a
// non-interactive shell) is left ignored, and never blocked: it cannot wait
// pending and be taken later.
#ifndef KT_TOOLS_SIGNALS_H
#define KT_TOOLS_SIGNALS_H

#include <signal.h>

namespace ktcap {

// Blocks SIGINT and SIGTERM in the calling thread and installs their
// handlers, unless ignored. Call first in main, before any thread exists, so
// that every thread started later (the plug-in's and the SDK's) inherits the
// block and the signals reach only the main thread, where it opens them.
void prepareSignals();

// Where the handler writes a byte to wake the main thread; -1 for nowhere.
void setSignalWakeFd(int fd);

// The signal mask for the main thread's wait: SIGINT and SIGTERM open.
const sigset_t* signalWaitMask();

// Opens SIGINT and SIGTERM in this thread while it lives: for a plug-in
// call that may wait.
class SignalsOpen {
 public:
  SignalsOpen();
  ~SignalsOpen();
  SignalsOpen(const SignalsOpen&) = delete;
  SignalsOpen& operator=(const SignalsOpen&) = delete;

 private:
  sigset_t previous;
};

// Opens SIGINT and SIGTERM in this thread for good: once the run stops on a
// signal, any further one ends the tool at once.
void openSignalsForGood();

// Whether SIGINT or SIGTERM has come. A wait opens the signals only when it
// blocks: one that comes while events keep the wait from blocking stays
// pending, so this takes a pending one too.
bool signalArrived();

// The signal that has come, or 0.
int arrivedSignal();

// At the end of a run: the signal that came, also one still pending; 0 if
// none.
int finalSignal();

// "SIGINT" or "SIGTERM".
const char* signalName(int signo);

}  // namespace ktcap

#endif  // KT_TOOLS_SIGNALS_H
