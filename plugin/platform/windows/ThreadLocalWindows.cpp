// ThreadLocalWindows.cpp - ThreadLocalPointer over a TlsAlloc slot: a
// thread that never set it reads null, and nothing is kept for it.
#include <windows.h>

#include "platform/ThreadLocal.h"

namespace kt {

ThreadLocalPointer::ThreadLocalPointer() : slot(TlsAlloc()), valid(slot != TLS_OUT_OF_INDEXES) {}

ThreadLocalPointer::~ThreadLocalPointer() {
  if (valid) TlsFree(slot);
}

void* ThreadLocalPointer::get() const { return valid ? TlsGetValue(slot) : nullptr; }

void ThreadLocalPointer::set(void* value) {
  if (valid) TlsSetValue(slot, value);
}

}  // namespace kt
