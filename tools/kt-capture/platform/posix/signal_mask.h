// signal_mask.h - the POSIX signal mask the main thread waits with: SIGINT
// and SIGTERM open (set by prepareSignals, in posix/signals_posix.cpp).
#ifndef KT_TOOLS_PLATFORM_POSIX_SIGNAL_MASK_H
#define KT_TOOLS_PLATFORM_POSIX_SIGNAL_MASK_H

#include <signal.h>

namespace ktcap {

const sigset_t* signalWaitMask();

}  // namespace ktcap

#endif  // KT_TOOLS_PLATFORM_POSIX_SIGNAL_MASK_H
