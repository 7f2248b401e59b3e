// ScalarDeletingDestructor.cpp - slot 0 of the interface on Windows, where
// the host calls it as Microsoft's compiler does for `delete`. Built only
// where KtCaptureBase.h declares that slot (GNU compilers for Windows).
#include "service/KtCaptureSuprema.h"

#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
namespace kt {

void* KtCaptureSuprema::scalarDeletingDestructor(unsigned int flags) {
  KtCaptureBase* const self = this;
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
