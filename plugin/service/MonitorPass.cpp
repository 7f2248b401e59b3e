// MonitorPass.cpp - the hot-plug monitor of the capture service: the loop
// on the monitor thread, and one pass over the vendor's scanner list
// (arrivals, then departures) with the plug and unplug events it sends.
//
// Besides its 5 s poll, the monitor hears the system's device events for
// the scanner maker's USB devices (Env::watchDevices) and makes a pass as
// soon as one comes, passes kEventPassSpacingMs apart at the closest.
//
// The monitor is the only thread that changes the sensor list while the
// service is initialized, so it reads the list without the lock; it takes
// serviceMutex only around one insertion or unlinking, and never while it
// calls the vendor SDK or the host or destroys a sensor.
#include <cstdint>

#include "platform/Timings.h"
#include "scanner/SupremaInter.h"
#include "sensor/KtSensorSuprema.h"
#include "service/CaptureService.h"
#include "service/EntryPoints.h"
#include "service/SensorEntry.h"

namespace kt {

namespace {

// A plug or unplug event, unless `gate` is closed (the host's code may be
// gone); an exception from the host stops here.
void notifyHost(CallbackGate& gate, StatusCallback callback, const char* sensorId,
                std::int32_t event) {
  if (callback == nullptr) return;
  auto call = [&] { callback(sensorId, event); };
  if (gate.enter()) callGuarded(call);  // an exception from the host is dropped
  gate.leave();
}

}  // namespace

int CaptureService::run() {
  if (stopRequested.load()) return 0;
  // Heard from before the first pass, so that no device event between the
  // two goes unseen. Without device events (nullptr) the poll alone finds
  // scanners, as it always does for an SDK without kernel devices.
  DeviceWatch* watch = env()->watchDevices(static_cast<std::uint16_t>(kVendorId), &deviceEvents);
  for (;;) {
    // Cleared before the pass: an event during it brings another pass.
    monitorWake.store(false);
    const std::uint64_t passBegan = env()->nowMicros();
    monitorPass();
    waitForNextPass(passBegan);
    if (stopRequested.load()) break;
  }
  // Ends the listening: no device event reaches the service after this.
  delete watch;
  return 0;
}

void CaptureService::waitForNextPass(std::uint64_t passBegan) {
  for (int step = 0; step < kMonitorSteps && !stopRequested.load() && !monitorWake.load(); ++step) {
    env()->pauseFor(monitorPause, kMonitorStepMs, monitorWake, true);
  }
  if (stopRequested.load() || !monitorWake.load()) return;
  // A device event: the next pass begins kEventPassSpacingMs after this
  // one began, at the earliest, so a storm of events costs at most one pass
  // per spacing, and the events that come meanwhile share that pass.
  const std::uint64_t now = env()->nowMicros();
  const std::uint64_t spacing = std::uint64_t{kEventPassSpacingMs} * 1000u;
  const std::uint64_t elapsed = now > passBegan ? now - passBegan : 0;
  if (elapsed < spacing) {
    const unsigned ms = static_cast<unsigned>((spacing - elapsed + 999u) / 1000u);
    env()->pauseFor(monitorPause, ms, stopRequested, true);
  }
}

void CaptureService::deviceEvent() {
  monitorWake.store(true);
  monitorPause.wake();
}

void CaptureService::monitorPass() {
  // A call the binder cannot make writes nothing: without both queries the
  // pass changes nothing, as after a failed count.
  if (!supremaInter->isAvailable(SupremaInter::kGetScannerNumber) ||
      !supremaInter->isAvailable(SupremaInter::kGetScannerHandle)) {
    return;
  }
  int count = 0;
  if (supremaInter->UFS_GetScannerNumber(&count) != 0) return;
  // A count beyond what USB buses attach is a failed count: the pass would
  // otherwise make that many handle queries.
  if (count > kMaxScannerCount) return;

  // The stop request is checked before every handle query, so finalize
  // never waits for the rest of a long pass.
  for (int index = 0; index < count; ++index) {
    if (stopRequested.load()) return;
    HUFScanner handle = nullptr;
    if (supremaInter->UFS_GetScannerHandle(index, &handle) != 0) continue;
    if (findHandle(handle) != nullptr) continue;
    addScanner(handle);
  }

  // Departures, the entries just added included. Only this thread changes
  // the list, so the walk needs no lock.
  SensorEntry* next;
  for (SensorEntry* entry = firstEntry(); entry != nullptr; entry = next) {
    next = entry->next;
    bool attached = false;
    if (!stillAttached(entry->scannerHandle, count, &attached)) return;  // stop requested
    if (!attached) removeEntry(entry);
  }
}

SensorEntry* CaptureService::firstEntry() const { return sensorList; }

SensorEntry* CaptureService::findHandle(HUFScanner handle) const {
  for (SensorEntry* entry = sensorList; entry != nullptr; entry = entry->next) {
    if (entry->scannerHandle == handle) return entry;
  }
  return nullptr;
}

bool CaptureService::stillAttached(HUFScanner handle, int count, bool* attached) {
  *attached = false;
  for (int index = 0; index < count; ++index) {
    if (stopRequested.load()) return false;
    HUFScanner reported = nullptr;
    if (supremaInter->UFS_GetScannerHandle(index, &reported) == 0 && reported == handle) {
      *attached = true;
      return true;
    }
  }
  return true;
}

void CaptureService::addScanner(HUFScanner handle) {
  char scannerId[kScannerIdBufferSize];
  scannerId[0] = '\0';
  // Its result is not used; what a throwing call may have left is dropped.
  if (supremaInter->UFS_GetScannerID(handle, scannerId) == SupremaInter::kVendorThrew) {
    scannerId[0] = '\0';
  }
  // An ID that fills the buffer without a NUL is cut at 39 characters.
  scannerId[kScannerIdBufferSize - 1] = '\0';

  // Out of memory: the scanner is skipped and tried again on the next pass.
  SensorEntry* entry = SensorEntry::create(handle, scannerId, supremaInter);
  if (entry == nullptr) return;
  entry->sensor->setCallbackGate(&hostCallbacks);
  {
    MutexLock lock(serviceMutex);
    insertEntry(entry);
  }
  notifyHost(hostCallbacks, statusCallback, entry->sensorId, CAP_EVENT_SENSOR_PLUG);
}

void CaptureService::removeEntry(SensorEntry* entry) {
  // Told while the sensor can still be found by its ID.
  notifyHost(hostCallbacks, statusCallback, entry->sensorId, CAP_EVENT_SENSOR_UNPLUG);
  {
    // Waits for a per-sensor operation in progress; afterwards no lookup
    // can reach the sensor.
    MutexLock lock(serviceMutex);
    unlinkEntry(entry);
  }
  SensorEntry::destroy(entry);  // stops its capture first
}

}  // namespace kt
