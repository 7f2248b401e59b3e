// foreign_exceptions_windows_test.cpp - the frame around the plug-in's calls
// into foreign code (plugin/platform/windows/ForeignExceptions*.cpp) under
// Wine, from inside one process: a Microsoft C++ exception (code
// 0xE06D7363) raised in the body is stopped and the rest of the body is not
// run; an exception of this runtime leaves the frame as it came; and after
// each the thread's chain of exception handler records starts where it did.
// On 32-bit x86 that chain is linked on the stack: a frame left without
// unlinking its record would leave the chain's head on a dead stack slot,
// to be followed by the next exception of the thread.
//
// The real Microsoft-ABI throws, from a host and from an SDK, and a fault
// that is passed on, are the ms_abi_* tests (ms_abi_cases.cpp).
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>

#include "platform/windows/ForeignExceptions.h"

namespace {

constexpr DWORD kMicrosoftCppException = 0xE06D7363;

// The thread's first handler record (fs:[0]); x64 finds handlers through
// tables and keeps no such chain.
void* handlerChainHead() {
#if defined(__i386__)
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
#else
  return nullptr;
#endif
}

struct OwnFault {};

TEST(ForeignExceptions, EachWayOutLeavesTheHandlerChainAsItWas) {
  void* const before = handlerChainHead();
  bool bodyEnded = false;

  EXPECT_FALSE(kt::runStoppingMicrosoftExceptions(
      [](void* ended) {
        RaiseException(kMicrosoftCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        *static_cast<bool*>(ended) = true;
      },
      &bodyEnded));
  EXPECT_FALSE(bodyEnded);
  EXPECT_EQ(handlerChainHead(), before) << "after a Microsoft C++ exception";

  EXPECT_THROW(kt::runStoppingMicrosoftExceptions([](void*) { throw OwnFault{}; }, nullptr),
               OwnFault);
  EXPECT_EQ(handlerChainHead(), before) << "after an exception of this runtime";

  EXPECT_TRUE(kt::runStoppingMicrosoftExceptions(
      [](void* ended) { *static_cast<bool*>(ended) = true; }, &bodyEnded));
  EXPECT_TRUE(bodyEnded);
  EXPECT_EQ(handlerChainHead(), before) << "after a return";
}

}  // namespace
