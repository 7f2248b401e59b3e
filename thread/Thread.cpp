#include "thread/Thread.h"

namespace kt {

namespace {
// The Thread whose run is executing on this thread; set by the thread itself
// before run, so identity checks hold from its first instruction on, before
// the creator's copy of the handle is visible.
thread_local const Thread* tCurrent = nullptr;
}  // namespace

Thread::Thread(Runnable* runnable)
    : runnable(runnable), exitValue(nullptr), handle(), finished(true) {}

bool Thread::start() {
  finished = false;
  if (env()->startThread(&handle, &Thread::threadEntry, this) == 0) return true;
  finished = true;
  return false;
}

void* Thread::threadEntry(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  tCurrent = thread;
  // Widened without sign extension: run's int becomes an unsigned 32-bit value.
  const std::uintptr_t result = static_cast<std::uint32_t>(thread->runnable->run());
  tCurrent = nullptr;
  return reinterpret_cast<void*>(result);
}

bool Thread::isNotCurrentThread() const {
  if (tCurrent == this) return false;
  if (tCurrent != nullptr) return true;  // another plug-in thread
  return pthread_equal(pthread_self(), handle) == 0;
}

bool Thread::currentIsPluginThread() { return tCurrent != nullptr; }

bool Thread::cancel(int exitCode) {
  if (finished) return true;
  if (!isNotCurrentThread()) return false;
  exitValue =
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(exitCode)));
  pthread_cancel(handle);
  return true;
}

bool Thread::join() {
  if (finished) return true;
  if (!isNotCurrentThread()) return false;
  finished = true;
  pthread_join(handle, &exitValue);
  return true;
}

bool Thread::cancelAndJoin() {
  cancel(0);
  return join();
}

}  // namespace kt
