// CallingConventions.h - KT_TEST_STDCALL marks a test function as stdcall
// (the callee pops its arguments) where the platform has that second
// convention beside cdecl: 32-bit x86 Windows. Elsewhere there is one
// convention and the mark is empty.
#ifndef KT_TESTING_CALLINGCONVENTIONS_H
#define KT_TESTING_CALLINGCONVENTIONS_H

#if defined(_WIN32) && defined(__i386__)
#define KT_TEST_STDCALL __attribute__((stdcall))
#else
#define KT_TEST_STDCALL
#endif

#endif  // KT_TESTING_CALLINGCONVENTIONS_H
