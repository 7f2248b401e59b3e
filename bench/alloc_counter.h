// alloc_counter.h - counts every heap allocation the process makes.
//
// kt-bench replaces malloc, calloc, realloc and the aligned allocators with
// thin wrappers around glibc's own, each of which adds one to a counter. The
// plug-in, the simulator and the C++ runtime all allocate through them, so a
// window with no change of the count made no allocation at all, whoever
// would have made it.
#ifndef KT_BENCH_ALLOC_COUNTER_H
#define KT_BENCH_ALLOC_COUNTER_H

namespace kt {
namespace bench {

// False when the build cannot replace malloc (a sanitizer owns it).
bool allocationsCounted();
// Allocations made by the whole process so far.
unsigned long allocationCount();

}  // namespace bench
}  // namespace kt

#endif  // KT_BENCH_ALLOC_COUNTER_H
