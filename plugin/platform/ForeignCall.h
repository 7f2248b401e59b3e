// ForeignCall.h - calls a function of a library that the plug-in opens at
// run time (the vendor SDK), whatever calling convention the library was
// built with.
//
// On 32-bit x86 Windows a library's C functions may leave their arguments on
// the stack for the caller to remove (cdecl) or remove them themselves
// (stdcall, the convention of Windows' own API); nothing in the library tells
// which. There the call goes through a small routine that keeps the stack
// pointer in a register the callee must preserve and puts it back after the
// call, so either kind of callee leaves the stack as it was. Every argument
// is passed as one pointer-sized word, as both conventions pass ints and
// pointers; the result comes back in eax under both. Elsewhere (x86-64,
// every other target) a platform has one convention and the call is a plain
// indirect call.
//
// The build defines KT_CALL_RESTORES_STACK to 1 for 32-bit x86 Windows and
// adds windows/CallRestoringStackX86.cpp, the routine.
#ifndef KT_PLATFORM_FOREIGNCALL_H
#define KT_PLATFORM_FOREIGNCALL_H

#include <cstdint>
#include <type_traits>

#ifndef KT_CALL_RESTORES_STACK
#define KT_CALL_RESTORES_STACK 0
#endif

#if KT_CALL_RESTORES_STACK
// Calls `function` with `count` words from `words` as its arguments, first
// word first, and returns its eax. Written in assembly; its name carries no
// C decoration.
extern "C" int ktCallRestoringStack(const void* function, const std::uintptr_t* words,
                                    unsigned count) __asm__("kt_call_restoring_stack");
#endif

namespace kt {

// One argument as the word the callee reads from its stack slot.
template <typename T>
std::uintptr_t foreignWord(T value) {
  static_assert(sizeof(T) <= sizeof(std::uintptr_t), "an argument wider than a stack slot");
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else {
    static_assert(std::is_integral_v<T>, "only integers and pointers are passed");
    return static_cast<std::uintptr_t>(value);
  }
}

// ForeignCall<Fn>{function}(arguments...) calls `function`, a pointer to a
// C function returning int, with the arguments of its type.
template <typename Fn>
struct ForeignCall;

template <typename... Args>
struct ForeignCall<int (*)(Args...)> {
  int (*function)(Args...);

  int operator()(Args... args) const {
#if KT_CALL_RESTORES_STACK
    const std::uintptr_t words[sizeof...(Args) + 1] = {foreignWord(args)..., 0};
    return ktCallRestoringStack(reinterpret_cast<const void*>(function), words,
                                static_cast<unsigned>(sizeof...(Args)));
#else
    return function(args...);
#endif
  }
};

}  // namespace kt

#endif  // KT_PLATFORM_FOREIGNCALL_H
