// ForeignExceptions.cpp - the x86-64 frame that stops Microsoft C++
// exceptions (see ForeignExceptions.h; 32-bit x86 has a frame of its own,
// ForeignExceptionsX86.cpp).
//
// ktGuardedCall is written in assembly so that its unwind information and
// its exception handler are exactly these: a 40-byte frame (the callee's
// 32-byte home area and alignment), no saved registers, and
// ktGuardFilter as its handler for the dispatch of an exception (not for
// unwinds). The filter accepts 0xE06D7363 only and unwinds to
// ktGuardedCallStopped, which leaves the frame with false in eax, as the
// code after an __except block does in Microsoft's compiler.
#include "platform/windows/ForeignExceptions.h"

#include <windows.h>

#if defined(__x86_64__)
// DISPATCHER_CONTEXT exists only in x64's headers: the table-based
// handlers are x64's (the build takes ForeignExceptionsX86.cpp for x86).
extern "C" {
bool ktGuardedCall(void (*body)(void*), void* context);
void ktGuardedCallStopped();
EXCEPTION_DISPOSITION ktGuardFilter(EXCEPTION_RECORD* record, void* establisherFrame,
                                    CONTEXT* context, DISPATCHER_CONTEXT* dispatcher);
}

__asm__(
    "\t.text\n"
    "\t.p2align 4\n"
    "\t.globl ktGuardedCall\n"
    "\t.def ktGuardedCall; .scl 2; .type 32; .endef\n"
    "\t.seh_proc ktGuardedCall\n"
    "ktGuardedCall:\n"
    "\tsubq $40, %rsp\n"
    "\t.seh_stackalloc 40\n"
    "\t.seh_endprologue\n"
    "\t.seh_handler ktGuardFilter, @except\n"
    "\tmovq %rcx, %rax\n"
    "\tmovq %rdx, %rcx\n"
    "\tcall *%rax\n"
    "\tmovl $1, %eax\n"
    "\taddq $40, %rsp\n"
    "\tret\n"
    "\t.globl ktGuardedCallStopped\n"
    "ktGuardedCallStopped:\n"
    "\txorl %eax, %eax\n"
    "\taddq $40, %rsp\n"
    "\tret\n"
    "\t.seh_endproc\n");

namespace {
// The code Microsoft's C++ runtime raises for `throw` ('msc' | 0xE0000000).
constexpr DWORD kMicrosoftCppException = 0xE06D7363;
}  // namespace

extern "C" EXCEPTION_DISPOSITION ktGuardFilter(EXCEPTION_RECORD* record, void* establisherFrame,
                                               CONTEXT* context, DISPATCHER_CONTEXT* dispatcher) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  if (record->ExceptionCode != kMicrosoftCppException) return ExceptionContinueSearch;
  // Unwinds every frame above ktGuardedCall's and resumes at
  // ktGuardedCallStopped with ktGuardedCall's stack. Does not return.
  RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(&ktGuardedCallStopped), record, nullptr,
              context, dispatcher->HistoryTable);
  return ExceptionContinueSearch;
}

namespace kt {

bool runStoppingMicrosoftExceptions(void (*body)(void*), void* context) {
  return ktGuardedCall(body, context);
}

}  // namespace kt

#else

namespace kt {

bool runStoppingMicrosoftExceptions(void (*body)(void*), void* context) {
  body(context);
  return true;
}

}  // namespace kt

#endif
