// ForeignExceptions.h - stops C++ exceptions of Microsoft's runtime at the
// plug-in's calls into foreign code, on Windows.
//
// A host or an SDK built by Microsoft's compiler throws a C++ exception as
// the structured exception 0xE06D7363. The plug-in's own catch (...) (GNU
// runtime) does not see it, so without a handler of its own it would end
// the process. runStoppingMicrosoftExceptions calls the body inside a frame
// whose exception handler takes exactly that code: it unwinds the frames
// above it (the foreign code's destructors run, as for a catch there) and
// returns false. Access violations and every other exception are passed on.
#ifndef KT_PLATFORM_WINDOWS_FOREIGNEXCEPTIONS_H
#define KT_PLATFORM_WINDOWS_FOREIGNEXCEPTIONS_H

namespace kt {

// True when body(context) returned; false when a Microsoft C++ exception
// left it. Built for x86-64 (ForeignExceptions.cpp) and 32-bit x86
// (ForeignExceptionsX86.cpp); on other processors a plain call.
bool runStoppingMicrosoftExceptions(void (*body)(void*), void* context);

}  // namespace kt

#endif  // KT_PLATFORM_WINDOWS_FOREIGNEXCEPTIONS_H
