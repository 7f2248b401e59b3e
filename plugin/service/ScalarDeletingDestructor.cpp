// ScalarDeletingDestructor.cpp - slot 0 of the interface on Windows, where
// the host calls it as Microsoft's compiler does for `delete`. Built only
// where KtCaptureBase.h declares that slot (GNU compilers for Windows).
#include <new>

#include "platform/Env.h"
#include "service/KtCaptureSuprema.h"
#include "thread/Thread.h"

#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
namespace kt {

namespace {

struct DetachedDestruction {
  KT_HEAP_OBJECT
 public:
  KtCaptureSuprema* service;
  unsigned int flags;
};

}  // namespace

bool KtCaptureSuprema::destroyDetached(unsigned int flags) {
  DetachedDestruction* job = new (std::nothrow) DetachedDestruction{this, flags};
  if (job == nullptr) return false;
  // Handed out no more, and no more plug events from here on.
  if (destructionHook != nullptr) destructionHook(this, false);
  stopRequested.store(true);
  monitorWake.store(true);
  monitorPause.wake();
  const bool started = env()->runDetached(
      [](void* argument) {
        DetachedDestruction* run = static_cast<DetachedDestruction*>(argument);
        run->service->scalarDeletingDestructor(run->flags);
        delete run;
      },
      job);
  if (!started) delete job;
  return started;
}

void* KtCaptureSuprema::scalarDeletingDestructor(unsigned int flags) {
  KtCaptureBase* const self = this;
  // The process is ending (a host's DllMain at exit): the plug-in's threads
  // are gone and may have left the heap's lock held; nothing is destroyed
  // or freed, the system reclaims it.
  if (env()->processExiting()) return self;
  // From one of the plug-in's own callbacks (the thread that the teardown
  // waits for) or under the loader lock (which ending threads need), the
  // destruction runs on a thread of its own once the caller has moved on;
  // the call returns at once.
  if ((Thread::currentIsPluginThread() || env()->underLoaderLock()) && destroyDetached(flags)) {
    return self;
  }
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
