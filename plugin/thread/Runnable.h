// Runnable.h - the work of one plug-in thread.
#ifndef KT_THREAD_RUNNABLE_H
#define KT_THREAD_RUNNABLE_H

namespace kt {

// The whole work of a Thread: the thread ends when run returns.
class Runnable {
 public:
  virtual ~Runnable() {}
  virtual int run() = 0;
};

}  // namespace kt

#endif  // KT_THREAD_RUNNABLE_H
