// terminal.h - the terminal in key-at-a-time mode for kt-capture --interactive.
#ifndef KT_TOOLS_TERMINAL_H
#define KT_TOOLS_TERMINAL_H

#include <string>

#include "common/Status.h"

namespace ktcap {

// Puts a terminal into key-at-a-time mode: no line editing and no echo, each
// key readable as soon as it is pressed. Output processing and the signal
// keys stay on, so "\n" still starts a new line at the left margin and
// Ctrl-C still sends SIGINT.
//
// The mode the terminal had is put back by restore() (also from the
// destructor), and from signal handlers: before the process dies of a signal
// whose action is the default one (SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV
// and the other fatal ones; a handler that is already there, a sanitizer's
// say, is left alone), and while it is stopped by Ctrl-Z. On SIGCONT the
// key mode is set again.
//
// One object in a process at a time; enter and restore from one thread.
class KeyTerminal {
 public:
  KeyTerminal() = default;
  ~KeyTerminal() { restore(); }
  KeyTerminal(const KeyTerminal&) = delete;
  KeyTerminal& operator=(const KeyTerminal&) = delete;

  // `fd` must be a terminal. An error says why the key mode is not on.
  ktcap::Status enter(int fd);
  // Puts the saved mode back and the signal actions as they were. Nothing
  // happens when the key mode is not on.
  void restore();

  // From a signal handler (async-signal-safe) that ends the process: the
  // saved mode back, if the key mode is on.
  static void restoreFromHandler();
};

}  // namespace ktcap

#endif  // KT_TOOLS_TERMINAL_H
