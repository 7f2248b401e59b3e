// signals.h - SIGINT and SIGTERM in kt-capture: either one ends a run in
// order (captures stopped, the plug-in finalized, the contact sheet written).
//
// They are blocked in every thread and open only while the main thread waits
// for events, so the handler never interrupts anything else; it records the
// signal and wakes the wait through the event queue's pipe.
#ifndef KT_TOOLS_SIGNALS_H
#define KT_TOOLS_SIGNALS_H

#include <signal.h>

namespace ktcap {

// Blocks SIGINT and SIGTERM in the calling thread and installs their
// handlers. Call first in main, before any thread exists, so that every
// thread started later (the plug-in's and the SDK's) inherits the block and
// the signals reach the tool only where it waits for events.
void prepareSignals();

// Where the handler writes a byte to wake the main thread; -1 for nowhere.
void setSignalWakeFd(int fd);

// The signal mask for the main thread's wait: SIGINT and SIGTERM open.
const sigset_t* signalWaitMask();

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
