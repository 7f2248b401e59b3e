// CaptureThreadCalls.cpp - the lock protocol for interface calls made on
// capture threads, in one place.
//
// A routed operation holds serviceMutex from the lookup of its sensor until
// the sensor's operation returns, and a routed stopCapture waits, still
// holding it, for the sensor's capture thread to end. That thread may at the
// same moment be inside a host callback that makes a routed call. Blocking
// on the lock there would hang both threads, so a call on a capture thread
// never blocks on serviceMutex:
//
//   * KtSensorSuprema::current() tells a capture thread from any other (the
//     sensor whose loop runs on the calling thread, else nullptr). Calls on
//     other threads (host threads, the monitor) take the lock as usual.
//   * A routed stopCapture records the sensor it stops in stoppingSensor
//     (written with serviceMutex held) for as long as it waits for that
//     sensor's capture thread (stopHoldingTheLock).
//   * On a capture thread, lockForRouting tries the lock; while it is taken
//     and the holder is not stopping this thread's own sensor, the thread
//     waits in KtSensorSuprema::pauseOnCaptureThread (kLockRetryMs) and
//     tries again. The holder then lets go without waiting for this thread.
//     When the holder is stopping this sensor, the call is refused with
//     CAP_ERR_WRONG_THREAD: it would wait for its own thread.
//   * The retry never blocks on the lock, since a holder may begin to stop
//     this capture while the thread waits; the stop's wake ends the retry
//     pause early, so the refusal comes at once.
//
// finalize needs no part in this: it refuses on every plug-in thread
// (Thread::currentIsPluginThread) and holds the lock only briefly.
#include "platform/Timings.h"
#include "sensor/KtSensorSuprema.h"
#include "service/CaptureService.h"

namespace kt {

bool CaptureService::lockForRouting() {
  KtSensorSuprema* self = KtSensorSuprema::current();
  if (self == nullptr) {
    serviceMutex.lock();
    return true;
  }
  // On a capture thread the lock's holder may be stopping this very capture
  // and waiting for this thread: then the call is refused. Any other holder
  // lets go of the lock without waiting for this thread, so the call waits.
  // It never blocks on the lock, since a holder may begin to stop this
  // capture while this thread waits; it retries, and a stop cuts the retry
  // pause short.
  for (;;) {
    if (serviceMutex.tryLock()) return true;
    if (stoppingSensor.load() == self) return false;
    self->pauseOnCaptureThread(kLockRetryMs);
  }
}

std::int32_t CaptureService::stopHoldingTheLock(KtSensorSuprema* sensor) {
  // Recorded for lockForRouting: a routed call from this sensor's callbacks
  // while the stop waits for them is refused, not waited for.
  stoppingSensor.store(sensor);
  const std::int32_t result = sensor->stopCapture();
  stoppingSensor.store(nullptr);
  return result;
}

}  // namespace kt
