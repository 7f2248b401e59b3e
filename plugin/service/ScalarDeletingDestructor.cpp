// ScalarDeletingDestructor.cpp - slot 0 of the interface on Windows, where
// the host calls it as Microsoft's compiler does for `delete`. Built only
// where KtCaptureBase.h declares that slot (GNU compilers for Windows).
#include "platform/Env.h"
#include "service/KtCaptureSuprema.h"

#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
namespace kt {

void* KtCaptureSuprema::scalarDeletingDestructor(unsigned int flags) {
  KtCaptureBase* const self = this;
  // The process is ending (a host's DllMain at exit): the heap's lock may
  // be held by a thread that is gone, so not even this object is freed.
  if (env()->processExiting()) return self;
  // The destructor hands the service to a thread of its own where it may
  // not wait (a plug-in callback, the loader lock); this object is never
  // touched again either way, so it goes at once.
  if ((flags & 1u) != 0) {
    // Frees through the class's own operator delete, inside this DLL: the
    // host's C runtime never sees the memory.
    delete this;
  } else {
    this->~KtCaptureSuprema();
  }
  return self;
}

}  // namespace kt
#endif
