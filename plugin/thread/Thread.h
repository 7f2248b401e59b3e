// Thread.h - one POSIX thread for one Runnable, started and joined through
// the platform seam (env()->startThread, env()->joinThread).
//
// The owner (the Runnable itself) constructs a Thread, starts it, stops its
// loop through a flag of its own, then joins and deletes the Thread. Deleting
// a Thread does nothing to the POSIX thread: the owner joins first (a Thread
// that never started, or failed to start, has nothing to join).
//
// A Thread has no lock: its owner calls start and join, never from two
// threads at once. isNotCurrentThread may be asked from any thread, the new
// thread itself included from its first instruction on: each thread knows
// which Thread it runs (a thread-local set before run), so the answer never
// depends on the creator's copy of the handle.
#ifndef KT_THREAD_THREAD_H
#define KT_THREAD_THREAD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/Env.h"  // KT_HEAP_OBJECT, env()->startThread, env()->joinThread
#include "thread/Runnable.h"

namespace kt {

class Thread {
  KT_HEAP_OBJECT

 public:
  explicit Thread(Runnable* runnable);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Makes the thread (through env()->startThread); true when it runs.
  bool start();
  // True when the calling thread is not this Thread's thread.
  bool isNotCurrentThread() const;
  // Waits for the thread to end. True at once when finished; false on the
  // thread itself (finished stays clear).
  bool join();

  // The value join collected: the result of run.
  std::uintptr_t exitValueForTesting() const { return reinterpret_cast<std::uintptr_t>(exitValue); }
  bool finishedForTesting() const { return finished; }

  // True when the calling thread is any Thread's thread of this plug-in.
  static bool currentIsPluginThread();

 private:
  static void* threadEntry(void* self);

  Runnable* runnable;  // not owned; outlives the thread
  void* exitValue;     // what join collects
  pthread_t handle;    // valid after a successful start; used by join only
  // No thread to join. Atomic because a refused join on the thread itself
  // reads it while the owner's join may write it.
  std::atomic<bool> finished;
};

}  // namespace kt

#endif  // KT_THREAD_THREAD_H
