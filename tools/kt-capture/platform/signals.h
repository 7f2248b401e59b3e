// signals.h - SIGINT and SIGTERM in kt-capture (on Windows Ctrl-C, and
// Ctrl-Break or the console's closing, through a console control handler,
// counted as SIGINT and SIGTERM): the first one ends a run in order
// (captures stopped, the plug-in finalized, the contact sheet written); a
// second one ends the tool at once. posix/signals_posix.cpp and
// windows/signals_windows.cpp.
//
// On POSIX:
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
//
// On Windows the handler runs on a thread of its own, so nothing is blocked
// or opened: the first one is recorded and wakes the wait, a second one ends
// the tool as above. For the console's closing (and logoff, shutdown) the
// handler does not return, since Windows then ends the process: it waits up
// to 4 s for main's own end, then ends the tool as a second one would.
#ifndef KT_TOOLS_SIGNALS_H
#define KT_TOOLS_SIGNALS_H

namespace ktcap {

class Wakeup;

// Blocks SIGINT and SIGTERM in the calling thread and installs their
// handlers, unless ignored. Call first in main, before any thread exists, so
// that every thread started later (the plug-in's and the SDK's) inherits the
// block and the signals reach only the main thread, where it opens them.
void prepareSignals();

// What the handler wakes (the event queue's); nullptr for nothing. Once it
// returns, no handler is inside the one before, which may then be freed.
void setSignalWakeup(Wakeup* wakeup);

// Opens SIGINT and SIGTERM in this thread while it lives: for a plug-in
// call that may wait.
class SignalsOpen {
 public:
  SignalsOpen();
  ~SignalsOpen();
  SignalsOpen(const SignalsOpen&) = delete;
  SignalsOpen& operator=(const SignalsOpen&) = delete;

 private:
  // The thread's signal mask before (a sigset_t on POSIX; unused on Windows).
  [[maybe_unused]] alignas(8) unsigned char previous[128];
};

// Keeps SIGINT and SIGTERM from this thread while it lives: a temporary
// file made meanwhile is noted before a handler can look for it.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  [[maybe_unused]] alignas(8) unsigned char previous[128];
};

// From a handler (async-signal-safe): a pause of about a millisecond; the
// removal of a file (UTF-8 path).
void pauseFromHandler();
void removeFileFromHandler(const char* path);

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
