#include "service/KtCaptureSuprema.h"

#include <new>

#include "service/SensorEntry.h"
#include "thread/Thread.h"

namespace kt {

KtCaptureSuprema* KtCaptureSuprema::create(DestructionHook destructionHook) {
  KtCaptureSuprema* object = new (std::nothrow) KtCaptureSuprema;
  if (object == nullptr) return nullptr;
  object->service = new (std::nothrow) CaptureService(object, destructionHook);
  if (object->service == nullptr) {
    delete object;
    return nullptr;
  }
  return object;
}

KtCaptureSuprema::~KtCaptureSuprema() {
  // Only create's failed allocation leaves no service.
  if (service == nullptr) return;
  // The process is ending (a host's DllMain at exit, Windows): the plug-in's
  // threads are gone and may have left locks and the heap's lock held;
  // nothing is destroyed or freed, the system reclaims it.
  if (env()->processExiting()) return;
  // From one of the plug-in's own callbacks (a thread that the teardown
  // waits for) or under the loader lock (which ending threads need), the
  // teardown runs on a thread of its own once the caller has moved on.
  const bool onPluginThread = Thread::currentIsPluginThread();
  if ((onPluginThread || env()->underLoaderLock()) && service->destroyDetached()) return;
  // No thread for it: a plug-in thread cannot wait for itself, so the
  // service, stopped from plugging and handed out no more, is left as it is.
  if (onPluginThread) return;
  delete service;
}

std::int32_t KtCaptureSuprema::startCapture(const char* sensorId, StatusCallback statusCallback,
                                            ImageCallback imageCallback, std::intptr_t) {
  return service->startCapture(sensorId, statusCallback, imageCallback);
}

std::int32_t KtCaptureSuprema::stopCapture(const char* sensorId) {
  return service->stopCapture(sensorId);
}

std::int32_t KtCaptureSuprema::initialize(StatusCallback statusCallback) {
  return service->initialize(statusCallback);
}

std::int32_t KtCaptureSuprema::finalize() { return service->finalize(); }

const char* KtCaptureSuprema::getPluginPrefix() { return kSensorIdPrefix; }

std::int32_t KtCaptureSuprema::getScannerId(const char* sensorId, const char** scannerId) {
  return service->getScannerId(sensorId, scannerId);
}

std::int32_t KtCaptureSuprema::unsupportedOp07(const char* sensorId) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp08(const char* sensorId, std::uint8_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp09(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp10(const char* sensorId, std::uint8_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp11(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp12(const char* sensorId, std::uint8_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp13(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp14(const char* sensorId, std::int32_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp15(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp16(const char* sensorId, std::int32_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp17(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp18(const char* sensorId, std::uint8_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp19(const char* sensorId, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp20(const char* sensorId, std::uint8_t, std::uint8_t) {
  return service->routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp21(const char* sensorId, std::intptr_t, std::intptr_t) {
  return service->routeUnsupported(sensorId);
}

}  // namespace kt
