// ThreadLocalPosix.cpp - ThreadLocalPointer over a pthread key.
#include <pthread.h>

#include "platform/ThreadLocal.h"

namespace kt {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long), "a key fits the slot");

ThreadLocalPointer::ThreadLocalPointer() : slot(0), valid(false) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) == 0) {
    slot = static_cast<unsigned long>(key);
    valid = true;
  }
}

ThreadLocalPointer::~ThreadLocalPointer() {
  if (valid) pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* ThreadLocalPointer::get() const {
  return valid ? pthread_getspecific(static_cast<pthread_key_t>(slot)) : nullptr;
}

void ThreadLocalPointer::set(void* value) {
  if (valid) pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

}  // namespace kt
