#include "alloc_counter.h"

#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<unsigned long> gAllocations{0};
}  // namespace

namespace kt {
namespace bench {

#ifdef KT_BENCH_NO_MALLOC_HOOK
bool allocationsCounted() { return false; }
#else
bool allocationsCounted() { return true; }
#endif
unsigned long allocationCount() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace bench
}  // namespace kt

#ifndef KT_BENCH_NO_MALLOC_HOOK

// glibc's allocator under its own names; the definitions below take the
// standard names for the whole process (the executable comes first in the
// dynamic linker's search, for the plug-in and the simulator too).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

void free(void* block) noexcept { __libc_free(block); }

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* result = __libc_memalign(alignment, size);
  if (result == nullptr) return ENOMEM;
  *block = result;
  return 0;
}
}

#endif  // KT_BENCH_NO_MALLOC_HOOK
