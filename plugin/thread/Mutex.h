// Mutex.h - the plug-in's lock: a non-recursive POSIX mutex with default
// attributes, annotated for clang's thread-safety analysis.
#ifndef KT_THREAD_MUTEX_H
#define KT_THREAD_MUTEX_H

#include <pthread.h>

#include "thread/ThreadAnnotations.h"

namespace kt {

class KT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() { pthread_mutex_init(&handle, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&handle); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KT_ACQUIRE() { pthread_mutex_lock(&handle); }
  void unlock() KT_RELEASE() { pthread_mutex_unlock(&handle); }
  // True when the lock was free and is now held by the caller.
  bool tryLock() KT_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&handle) == 0; }

 private:
  pthread_mutex_t handle;
};

// Holds a Mutex for the life of a scope.
class KT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KT_ACQUIRE(mutex) : held(mutex) { held.lock(); }
  ~MutexLock() KT_RELEASE() { held.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& held;
};

}  // namespace kt

#endif  // KT_THREAD_MUTEX_H
