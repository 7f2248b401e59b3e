#include "thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/TestEnv.h"

namespace kt {
namespace {

using test::ScopedEnv;
using test::TestEnv;

// Records what the thread saw of itself, then returns a chosen value.
class Probe : public Runnable {
 public:
  Thread* thread = nullptr;
  int result = 0;
  std::atomic<bool> release{true};
  std::atomic<bool> ran{false};
  bool currentInside = true;  // isNotCurrentThread seen inside run
  bool joinInside = true;
  bool pluginThreadInside = false;
  int run() override {
    currentInside = thread->isNotCurrentThread();
    pluginThreadInside = Thread::currentIsPluginThread();
    joinInside = thread->join();
    ran = true;
    while (!release) std::this_thread::yield();
    return result;
  }
};

TEST(Thread, NeverStartedOrFailedStartHasNothingToJoin) {
  TestEnv env;
  ScopedEnv scoped(&env);
  for (bool failStart : {false, true}) {
    SCOPED_TRACE(failStart ? "failed start" : "never started");
    Probe probe;
    Thread thread(&probe);
    probe.thread = &thread;
    if (failStart) {
      env.failThreadStart = env.threadStarts + 1;
      EXPECT_FALSE(thread.start());
    }
    EXPECT_TRUE(thread.finishedForTesting());
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(probe.ran);
    EXPECT_EQ(thread.exitValueForTesting(), 0u);
  }
}

TEST(Thread, RunSeesItselfAsCurrentAndCannotJoinItself) {
  Probe probe;
  probe.release = false;
  probe.result = -1;  // widened without sign extension
  Thread thread(&probe);
  probe.thread = &thread;
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(test::waitUntil([&] { return probe.ran.load(); }));
  EXPECT_FALSE(probe.currentInside);
  EXPECT_TRUE(probe.pluginThreadInside);
  EXPECT_FALSE(probe.joinInside);
  // The refused join left finished clear, so this join still waits.
  EXPECT_FALSE(thread.finishedForTesting());
  EXPECT_TRUE(thread.isNotCurrentThread());
  EXPECT_FALSE(Thread::currentIsPluginThread());
  probe.release = true;
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(thread.finishedForTesting());
  EXPECT_EQ(thread.exitValueForTesting(), 0xFFFFFFFFu);
  EXPECT_TRUE(thread.join());  // a second join returns at once
}

// Identity holds from the thread's first instruction, even when the
// creator's copy of the handle is written only after the thread runs.
TEST(Thread, IdentityHoldsBeforeTheHandleIsStored) {
  class LateHandleEnv : public TestEnv {
   public:
    const std::atomic<bool>* ran = nullptr;
    int startThread(pthread_t* handle, void* (*entry)(void*), void* argument) override {
      pthread_t real;
      const int result = TestEnv::startThread(&real, entry, argument);
      // The handle is stored only after the new thread has made its checks.
      if (result == 0) {
        EXPECT_TRUE(test::waitUntil([this] { return ran->load(); }));
      }
      *handle = real;
      return result;
    }
  } env;
  ScopedEnv scoped(&env);
  Probe probe;
  env.ran = &probe.ran;
  Thread thread(&probe);
  probe.thread = &thread;
  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(thread.join());
  EXPECT_FALSE(probe.currentInside);
  EXPECT_FALSE(probe.joinInside);
}

}  // namespace
}  // namespace kt
