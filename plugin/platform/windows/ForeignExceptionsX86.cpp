// ForeignExceptionsX86.cpp - the 32-bit x86 frame that stops Microsoft C++
// exceptions (see ForeignExceptions.h; the x64 frame is
// ForeignExceptions.cpp).
//
// 32-bit Windows finds exception handlers through a chain of registration
// records on the stack (next, handler), the newest at fs:[0]. ktGuardedCall
// links a record of its own for the time of the call, so a Microsoft C++
// exception thrown by the foreign code reaches ktGuardHandler before any
// handler of the host below it:
//
//   - ktGuardHandler takes 0xE06D7363 only, and only while the exception is
//     dispatched (not while some other handler unwinds through it). It calls
//     RtlUnwind with its record as the target: the handlers of the records
//     above it are called to unwind (the foreign code's destructors run) and
//     their records removed, ending with ktGuardedCall's record at fs:[0],
//     so the chain stays whole (SEHOP checks that). Then it resumes in
//     ktGuardedCall with the registers that ktGuardedCall saved: ebp is the
//     record's address plus 20, esp follows from ebp. ktGuardedCall unlinks
//     its record and returns false.
//   - Every other code (access violations included) is passed on: the
//     handler answers ExceptionContinueSearch.
//   - The normal path unlinks the record and returns true.
//
// The frames between the record and the throw are left without running
// this runtime's cleanups (Env.h's callGuarded: nothing with a destructor
// there), among them the stack-restoring call of platform/ForeignCall.h,
// whose stack is simply given up.
//
// This runtime's own exceptions unwind with DWARF tables, not through the
// record chain: one leaving the body would leave the record linked to a
// dead frame. So the body runs in runCatchingOwn, which catches them inside
// the frame; they are thrown again once the record is unlinked.
//
// Handler tables (SafeSEH): lld for MinGW (as GNU ld) writes none, and the
// DLL is not marked as having no handlers, so Windows accepts a handler
// anywhere in the DLL's code.
#include <windows.h>

#include <exception>

#include "platform/windows/ForeignExceptions.h"

static_assert(sizeof(void*) == 4, "this frame is for 32-bit x86");

extern "C" {
// cdecl; the names carry no C decoration.
bool ktGuardedCall(void (*body)(void*), void* context) __asm__("kt_guarded_call");
}

// Frame of kt_guarded_call, from its ebp:
//    +12 context     +8 body     +4 return address     +0 caller's ebp
//    -4 ebx   -8 esi   -12 edi
//   -16 record.handler (kt_guard_handler)   -20 record.next
// kt_guard_handler gets the record's address as its establisher frame.
//
// clang-format off
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl kt_guarded_call\n"
    "kt_guarded_call:\n"
    "  .cfi_startproc\n"
    "  pushl %ebp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  pushl %ebx\n"
    "  .cfi_offset %ebx, -12\n"
    "  pushl %esi\n"
    "  .cfi_offset %esi, -16\n"
    "  pushl %edi\n"
    "  .cfi_offset %edi, -20\n"
    "  pushl $kt_guard_handler\n"      // record.handler
    "  pushl %fs:0\n"                  // record.next
    "  movl %esp, %fs:0\n"             // linked
    "  movl 12(%ebp), %eax\n"
    "  andl $-16, %esp\n"
    "  subl $12, %esp\n"
    "  pushl %eax\n"
    "  call *8(%ebp)\n"                // body(context)
    "  movl $1, %eax\n"
    "kt_guarded_call_leave:\n"
    "  movl -20(%ebp), %ecx\n"
    "  movl %ecx, %fs:0\n"             // unlinked
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  .cfi_restore %edi\n"
    "  popl %esi\n"
    "  .cfi_restore %esi\n"
    "  popl %ebx\n"
    "  .cfi_restore %ebx\n"
    "  popl %ebp\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "  .cfi_endproc\n"
    "\n"
    // EXCEPTION_DISPOSITION kt_guard_handler(EXCEPTION_RECORD*, void* frame,
    //                                        CONTEXT*, void* dispatcher), cdecl.
    "  .p2align 4\n"
    "kt_guard_handler:\n"
    "  movl 4(%esp), %eax\n"           // the EXCEPTION_RECORD
    "  testl $6, 4(%eax)\n"            // ExceptionFlags: EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    "  jnz 1f\n"
    "  cmpl $0xE06D7363, (%eax)\n"     // ExceptionCode: Microsoft's C++ throw
    "  jne 1f\n"
    "  movl 8(%esp), %ebx\n"           // the record; ebx survives the call
    "  pushl $0\n"                     // ReturnValue
    "  pushl %eax\n"                   // ExceptionRecord
    "  pushl $2f\n"                    // TargetIp
    "  pushl %ebx\n"                   // TargetFrame
    "  call *__imp__RtlUnwind@16\n"    // stdcall: removes its arguments
    "2:\n"
    "  leal 20(%ebx), %ebp\n"          // kt_guarded_call's ebp
    "  xorl %eax, %eax\n"
    "  jmp kt_guarded_call_leave\n"    // does not come back
    "1:\n"
    "  movl $1, %eax\n"                // ExceptionContinueSearch
    "  ret\n");
// clang-format on

namespace {

struct GuardedBody {
  void (*body)(void*);
  void* context;
  std::exception_ptr ownException;  // one of this runtime's, caught inside the frame
};

void runCatchingOwn(void* guarded) {
  GuardedBody& g = *static_cast<GuardedBody*>(guarded);
  try {
    g.body(g.context);
  } catch (...) {
    g.ownException = std::current_exception();
  }
}

}  // namespace

namespace kt {

bool runStoppingMicrosoftExceptions(void (*body)(void*), void* context) {
  GuardedBody guarded{body, context, nullptr};
  const bool returned = ktGuardedCall(&runCatchingOwn, &guarded);
  if (guarded.ownException) std::rethrow_exception(guarded.ownException);
  return returned;
}

}  // namespace kt
