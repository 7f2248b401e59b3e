// SensorEntry.h - one node of the service's sensor list, and the sensor ID
// that names it to the host.
//
// The sensor ID is the prefix "Supr" and the last 6 characters of the
// scanner ID the vendor SDK reports (all of it when shorter): at most 10
// characters. IDs are not made unique; two scanners whose IDs end alike
// share one, and a lookup finds the newer.
#ifndef KT_PLUGIN_SENSORENTRY_H
#define KT_PLUGIN_SENSORENTRY_H

#include "platform/Env.h"
#include "scanner/UFScannerApi.h"
#include "sensor/KtSensorSuprema.h"

namespace kt {

class SupremaInter;

// The start of every sensor ID, and what getPluginPrefix returns.
inline constexpr char kSensorIdPrefix[] = "Supr";

// Writes "Supr" + the last 6 characters of scannerId into sensorId.
void makeSensorId(const char* scannerId, char (&sensorId)[kSensorIdBufferSize]);

// One node of the sensor list. Constant once listed, but for `next`, which
// the list's changes rewrite (under the service lock, see CaptureService.h).
struct SensorEntry {
  KT_HEAP_OBJECT

 public:
  // A new entry, not listed, for the scanner with this handle and ID, with a
  // new sensor that calls the vendor through `binder` (nullptr: a sensor
  // that must not capture). nullptr when out of memory.
  static SensorEntry* create(HUFScanner scannerHandle, const char* scannerId, SupremaInter* binder);
  // Destroys the sensor (which stops its capture first) and the entry.
  static void destroy(SensorEntry* entry);

  char sensorId[kSensorIdBufferSize];
  HUFScanner scannerHandle;  // identifies the scanner from pass to pass
  KtSensorSuprema* sensor;   // owned
  SensorEntry* next;         // the next, older entry
};

}  // namespace kt

#endif  // KT_PLUGIN_SENSORENTRY_H
