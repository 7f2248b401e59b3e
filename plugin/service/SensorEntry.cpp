#include "service/SensorEntry.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace kt {

void makeSensorId(const char* scannerId, char (&sensorId)[kSensorIdBufferSize]) {
  const std::size_t length = std::strlen(scannerId);
  const char* tail = length >= 6 ? scannerId + (length - 6) : scannerId;
  // The tail has at most 6 characters; the precision only tells the compiler.
  std::snprintf(sensorId, sizeof sensorId, "%s%.6s", kSensorIdPrefix, tail);
}

SensorEntry* SensorEntry::create(HUFScanner scannerHandle, const char* scannerId,
                                 SupremaInter* binder) {
  SensorEntry* entry = new (std::nothrow) SensorEntry;
  if (entry == nullptr) return nullptr;
  makeSensorId(scannerId, entry->sensorId);
  entry->scannerHandle = scannerHandle;
  entry->next = nullptr;
  entry->sensor =
      new (std::nothrow) KtSensorSuprema(scannerHandle, entry->sensorId, scannerId, binder);
  if (entry->sensor == nullptr) {
    delete entry;
    return nullptr;
  }
  return entry;
}

void SensorEntry::destroy(SensorEntry* entry) {
  delete entry->sensor;
  delete entry;
}

}  // namespace kt
