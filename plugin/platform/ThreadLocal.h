// ThreadLocal.h - one pointer per thread, null on every thread that has
// not set it.
//
// Used instead of a C++ thread_local for what host threads only read (is
// this one of the plug-in's threads?): on Windows, MinGW's emulated
// thread-local storage gives every thread that touches a thread_local state
// of winpthreads (a duplicate of its handle, an event) that stays until the
// thread ends, so a host thread that outlives an unloaded DLL would keep it.
// Here a thread that never set the pointer reads null and gets nothing made
// for it (Windows: TlsAlloc's slots; POSIX: a pthread key).
#ifndef KT_PLATFORM_THREADLOCAL_H
#define KT_PLATFORM_THREADLOCAL_H

namespace kt {

class ThreadLocalPointer {
 public:
  ThreadLocalPointer();
  ~ThreadLocalPointer();
  ThreadLocalPointer(const ThreadLocalPointer&) = delete;
  ThreadLocalPointer& operator=(const ThreadLocalPointer&) = delete;

  // The calling thread's value; null until it set one.
  void* get() const;
  // Sets the calling thread's value.
  void set(void* value);

 private:
  unsigned long slot;  // the system's slot or key; constant after construction
  bool valid;          // the slot was had; else get() is always null
};

}  // namespace kt

#endif  // KT_PLATFORM_THREADLOCAL_H
