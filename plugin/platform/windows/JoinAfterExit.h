// JoinAfterExit.h - the plug-in's threads on Windows: winpthreads threads
// whose join first waits for the system's thread to be gone.
//
// winpthreads (linked into the DLL) takes one process-wide mutex of its own
// as a thread starts, as it ends (after its entry has returned) and in
// pthread_join's lookup of the thread. The first time two threads meet on
// that mutex it gets an event, which nothing closes: the mutex lives as long
// as the DLL's copy of winpthreads. A join that comes while its thread is
// ending, as a stopper's does once the capture loop has said it is done,
// meets the thread there, and each load of the DLL that captured left one
// event behind when it was unloaded. Here the join first waits on the
// thread's own handle, which the thread takes itself as it starts, so that
// pthread_join finds the thread gone and the mutex free.
#ifndef KT_PLATFORM_WINDOWS_JOINAFTEREXIT_H
#define KT_PLATFORM_WINDOWS_JOINAFTEREXIT_H

#include <pthread.h>

namespace kt {

// pthread_create with default attributes, the new thread taking a handle to
// itself before it calls entry. EAGAIN when no memory can be had for that.
int startThreadJoinedAfterExit(pthread_t* handle, void* (*entry)(void*), void* argument);
// Waits for the system's thread to end, then pthread_join. For a thread
// that startThreadJoinedAfterExit started, once, from another thread.
int joinThreadAfterExit(pthread_t handle, void** result);

}  // namespace kt

#endif  // KT_PLATFORM_WINDOWS_JOINAFTEREXIT_H
