// CallRestoringStackX86.cpp - ktCallRestoringStack (platform/ForeignCall.h)
// for 32-bit x86: calls a function with an array of word arguments and
// restores the stack pointer afterwards, so that a callee that pops its own
// arguments (stdcall) and one that leaves them to the caller (cdecl) both
// return to the same stack.
//
// The stack pointer is kept in ebp, which both conventions preserve; the
// arguments are copied below a 16-byte aligned boundary; after the call esp
// is rebuilt from ebp, whatever the callee removed. The frame is described
// to the unwinder (CFA from ebp), so an exception thrown by the callee
// passes through to the binder's handler.
#include "platform/ForeignCall.h"

static_assert(sizeof(void*) == 4, "this routine is for 32-bit x86");

// clang-format off
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl kt_call_restoring_stack\n"
    "kt_call_restoring_stack:\n"
    "  .cfi_startproc\n"
    "  pushl %ebp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  pushl %esi\n"
    "  .cfi_offset %esi, -12\n"
    "  pushl %edi\n"
    "  .cfi_offset %edi, -16\n"
    "  movl 16(%ebp), %ecx\n"          // count
    "  movl 12(%ebp), %esi\n"          // words
    "  leal 0(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  movl %esp, %edi\n"
    "  cld\n"
    "  rep movsl\n"                    // the arguments, first word lowest
    "  call *8(%ebp)\n"                // function
    "  leal -8(%ebp), %esp\n"          // back to the saved esi and edi
    "  popl %edi\n"
    "  .cfi_restore %edi\n"
    "  popl %esi\n"
    "  .cfi_restore %esi\n"
    "  popl %ebp\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "  .cfi_endproc\n");
// clang-format on
