// JoinAfterExit.cpp - see JoinAfterExit.h.
#include "platform/windows/JoinAfterExit.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace kt {

namespace {

// One started thread, listed from its start until its join.
struct Started {
  void* (*entry)(void*);
  void* argument;
  pthread_t thread;  // written by the starter before the record is listed
  // The thread's own handle (SYNCHRONIZE), or nullptr when it could not be
  // had; written by the thread before it sets `known`.
  HANDLE self;
  std::atomic<bool> known;
  Started* next;  // guarded by gListLock
};

// Guards gStarted and the records' `next`; held for a list change or a
// lookup only, never while anything waits.
SRWLOCK gListLock = SRWLOCK_INIT;
Started* gStarted = nullptr;

void* entryThatKnowsItself(void* raw) {
  Started* run = static_cast<Started*>(raw);
  void* (*const entry)(void*) = run->entry;
  void* const argument = run->argument;
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                      SYNCHRONIZE, FALSE, 0) == 0) {
    self = nullptr;
  }
  run->self = self;
  // From here on the record is the joiner's: it frees it once this thread
  // has ended.
  run->known.store(true, std::memory_order_release);
  return entry(argument);
}

// Unlists and returns the record of `thread`; nullptr when none is listed.
Started* unlist(pthread_t thread) {
  AcquireSRWLockExclusive(&gListLock);
  Started* found = nullptr;
  for (Started** at = &gStarted; *at != nullptr; at = &(*at)->next) {
    if (pthread_equal((*at)->thread, thread)) {
      found = *at;
      *at = found->next;
      break;
    }
  }
  ReleaseSRWLockExclusive(&gListLock);
  return found;
}

}  // namespace

int startThreadJoinedAfterExit(pthread_t* handle, void* (*entry)(void*), void* argument) {
  void* memory = std::malloc(sizeof(Started));
  if (memory == nullptr) return EAGAIN;
  Started* run = new (memory) Started{entry, argument, pthread_t(), nullptr, {false}, nullptr};
  const int result = pthread_create(handle, nullptr, &entryThatKnowsItself, run);
  if (result != 0) {
    run->~Started();
    std::free(memory);
    return result;
  }
  run->thread = *handle;
  AcquireSRWLockExclusive(&gListLock);
  run->next = gStarted;
  gStarted = run;
  ReleaseSRWLockExclusive(&gListLock);
  return 0;
}

int joinThreadAfterExit(pthread_t handle, void** result) {
  if (Started* run = unlist(handle)) {
    // A thread joined before it ran its first instruction takes its handle
    // in a moment: nothing it needs is held here.
    while (!run->known.load(std::memory_order_acquire)) Sleep(1);
    if (run->self != nullptr) {
      WaitForSingleObject(run->self, INFINITE);
      CloseHandle(run->self);
    }
    run->~Started();
    std::free(run);
  }
  return pthread_join(handle, result);
}

}  // namespace kt
