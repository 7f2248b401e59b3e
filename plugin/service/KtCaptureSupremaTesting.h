// KtCaptureSupremaTesting.h - white-box access to the capture service's
// registry and state, for the plug-in's own tests, benchmarks and fuzzers.
// Nothing of the shipped plug-in includes it.
#ifndef KT_PLUGIN_KTCAPTURESUPREMATESTING_H
#define KT_PLUGIN_KTCAPTURESUPREMATESTING_H

#include "service/CaptureService.h"
#include "service/KtCaptureSuprema.h"
#include "service/SensorEntry.h"
#include "thread/Mutex.h"

namespace kt {

class KtCaptureSupremaTesting {
 public:
  // The routing's lookup: the sensor, returned with the service lock held,
  // or nullptr with it released.
  static KtSensorSuprema* findSensor(KtCaptureSuprema& service,
                                     const char* sensorId) KT_NO_THREAD_SAFETY_ANALYSIS {
    return service.service->findSensor(sensorId);
  }
  static void releaseSensor(KtCaptureSuprema& service) KT_NO_THREAD_SAFETY_ANALYSIS {
    service.service->releaseSensor();
  }
  // Lists a sensor with no binder (it must not capture). False when out of
  // memory.
  static bool insertSensor(KtCaptureSuprema& service, HUFScanner scannerHandle,
                           const char* scannerId) {
    SensorEntry* entry = SensorEntry::create(scannerHandle, scannerId, nullptr);
    if (entry == nullptr) return false;
    CaptureService& core = *service.service;
    MutexLock lock(core.serviceMutex);
    core.insertEntry(entry);
    return true;
  }
  static bool isInitialized(const KtCaptureSuprema& service) {
    return service.service->initialized.load();
  }
  static Mutex& serviceMutex(KtCaptureSuprema& service) { return service.service->serviceMutex; }
};

}  // namespace kt

#endif  // KT_PLUGIN_KTCAPTURESUPREMATESTING_H
