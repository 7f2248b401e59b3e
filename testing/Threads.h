// Threads.h - a look at this process's threads through /proc: whether a
// thread is blocked (in a lock, a wait), and how many threads carry a name.
#ifndef KT_TESTING_THREADS_H
#define KT_TESTING_THREADS_H

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kt {
namespace test {

// The kernel's ID of the calling thread.
pid_t currentThreadId();

// Waits until the thread `tid` of this process sleeps in the kernel inside
// a futex call (a lock, a condition-variable wait); false when it does not
// by the deadline or has ended. A thread seen so right after it set a flag
// before a blocking call is blocked in that call: a waker that waits for
// this knows that its wake-up comes to a waiting thread.
bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Threads of this process with this name (/proc/self/task/*/comm); -1 when
// /proc cannot be read.
int threadsNamed(const std::string& name);

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_THREADS_H
