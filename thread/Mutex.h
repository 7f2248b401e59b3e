// Mutex.h - the plug-in's lock: a non-recursive POSIX mutex with default
// attributes, annotated for clang's thread-safety analysis.
#ifndef KT_THREAD_MUTEX_H
#define KT_THREAD_MUTEX_H

#include <pthread.h>

#include "thread/ThreadAnnotations.h"

namespace kt {

class KT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KT_ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() KT_RELEASE() { pthread_mutex_unlock(&mutex_); }
  // True when the lock was free and is now held by the caller.
  bool tryLock() KT_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};

// Holds a Mutex for the life of a scope.
class KT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() KT_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace kt

#endif  // KT_THREAD_MUTEX_H
