#include "thread/Thread.h"

#include "platform/ThreadLocal.h"

namespace kt {

namespace {
// The Thread whose run is executing on this thread; set by the thread itself
// before run, so identity checks hold from its first instruction on, before
// the creator's copy of the handle is visible.
// (A ThreadLocalPointer, not a thread_local: host threads ask too.)
ThreadLocalPointer gCurrentThread;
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
  gCurrentThread.set(thread);
  // Widened without sign extension: run's int becomes an unsigned 32-bit value.
  const std::uintptr_t result = static_cast<std::uint32_t>(thread->runnable->run());
  gCurrentThread.set(nullptr);
  return reinterpret_cast<void*>(result);
}

// Every instruction of a Thread's thread that can ask runs inside run, with
// gCurrentThread set; any other thread has it null or naming another Thread.
bool Thread::isNotCurrentThread() const { return gCurrentThread.get() != this; }

bool Thread::currentIsPluginThread() { return gCurrentThread.get() != nullptr; }

bool Thread::join() {
  if (finished) return true;
  if (!isNotCurrentThread()) return false;
  finished = true;
  env()->joinThread(handle, &exitValue);
  return true;
}

}  // namespace kt
