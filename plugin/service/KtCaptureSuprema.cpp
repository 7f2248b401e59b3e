#include "service/KtCaptureSuprema.h"

#include <cstring>
#include <new>

#include "scanner/SupremaInter.h"
#include "sensor/KtSensorSuprema.h"
#include "service/EntryPoints.h"
#include "service/SensorEntry.h"
#include "thread/Thread.h"

namespace kt {

namespace {

// The vendor library's name, passed to the loader unchanged.
constexpr const char* kLibraryName = "UFScannerC.dll";

// How long a capture thread waits between two tries for the service lock.
constexpr unsigned kLockRetryMs = 1;

void notifyHost(StatusCallback callback, const char* sensorId, std::int32_t event) {
  if (callback == nullptr) return;
  try {
    callback(sensorId, event);
  } catch (...) {
  }
}

}  // namespace

KtCaptureSuprema::KtCaptureSuprema(DestructionHook destructionHook)
    : destructionHook(destructionHook),
      sensorList(nullptr),
      monitorThread(nullptr),
      initialized(false),
      statusCallback(nullptr),
      stopRequested(false),
      monitorWake(false),
      deviceEvents(this),
      supremaInter(nullptr),
      stoppingSensor(nullptr) {}

KtCaptureSuprema::~KtCaptureSuprema() {
  // From here on the entry points no longer hand this object out.
  if (destructionHook != nullptr) destructionHook(this, false);
  if (initialized.load()) finalize();
  // Normally empty here; entries that a test inserted are freed too.
  SensorEntry* list;
  {
    MutexLock lock(serviceMutex);
    list = detachList();
  }
  destroyEntries(list);
  if (destructionHook != nullptr) destructionHook(this, true);
}

// ---------------------------------------------------------------------------
// Registry

bool KtCaptureSuprema::lockForRouting() {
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

KtSensorSuprema* KtCaptureSuprema::findSensor(const char* sensorId, std::int32_t* refusal) {
  if (sensorId == nullptr) return nullptr;
  if (!lockForRouting()) {
    if (refusal != nullptr) *refusal = CAP_ERR_WRONG_THREAD;
    return nullptr;
  }
  for (SensorEntry* entry = sensorList; entry != nullptr; entry = entry->next) {
    if (std::strcmp(entry->sensorId, sensorId) == 0) return entry->sensor;
  }
  serviceMutex.unlock();
  return nullptr;
}

void KtCaptureSuprema::releaseSensor() { serviceMutex.unlock(); }

void KtCaptureSuprema::insertEntry(SensorEntry* entry) {
  entry->next = sensorList;
  sensorList = entry;
}

void KtCaptureSuprema::unlinkEntry(SensorEntry* entry) {
  for (SensorEntry** link = &sensorList; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      return;
    }
  }
}

SensorEntry* KtCaptureSuprema::detachList() {
  SensorEntry* list = sensorList;
  sensorList = nullptr;
  return list;
}

// ---------------------------------------------------------------------------
// Routing

template <typename Op>
std::int32_t KtCaptureSuprema::route(const char* sensorId, Op op) {
  std::int32_t refusal = CAP_ERR_NO_SUCH_SENSOR;
  KtSensorSuprema* sensor = findSensor(sensorId, &refusal);
  if (sensor == nullptr) return refusal;
  const std::int32_t result = op(sensor);
  releaseSensor();
  return result;
}

// The host's reserved value is not used.
std::int32_t KtCaptureSuprema::startCapture(const char* sensorId, StatusCallback statusCallback,
                                            ImageCallback imageCallback, std::intptr_t) {
  return route(sensorId, [&](KtSensorSuprema* sensor) {
    return sensor->startCapture(statusCallback, imageCallback);
  });
}

std::int32_t KtCaptureSuprema::stopCapture(const char* sensorId) {
  return route(sensorId, [this](KtSensorSuprema* sensor) {
    // Recorded for the routing: a routed call from this sensor's callbacks
    // while the stop waits for them is refused, not waited for.
    stoppingSensor.store(sensor);
    const std::int32_t result = sensor->stopCapture();
    stoppingSensor.store(nullptr);
    return result;
  });
}

std::int32_t KtCaptureSuprema::getScannerId(const char* sensorId, const char** scannerId) {
  if (scannerId == nullptr) return CAP_ERR_NO_SUCH_SENSOR;
  return route(sensorId, [&](KtSensorSuprema* sensor) { return sensor->getScannerId(scannerId); });
}

const char* KtCaptureSuprema::getPluginPrefix() { return kSensorIdPrefix; }

std::int32_t KtCaptureSuprema::routeUnsupported(const char* sensorId) {
  return route(sensorId, [](KtSensorSuprema* sensor) { return sensor->unsupported(); });
}

// Declined by every sensor; a missing sensor still answers CAP_ERR_NO_SUCH_SENSOR.
std::int32_t KtCaptureSuprema::unsupportedOp07(const char* sensorId) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp08(const char* sensorId, std::uint8_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp09(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp10(const char* sensorId, std::uint8_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp11(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp12(const char* sensorId, std::uint8_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp13(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp14(const char* sensorId, std::int32_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp15(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp16(const char* sensorId, std::int32_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp17(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp18(const char* sensorId, std::uint8_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp19(const char* sensorId, std::intptr_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp20(const char* sensorId, std::uint8_t, std::uint8_t) {
  return routeUnsupported(sensorId);
}
std::int32_t KtCaptureSuprema::unsupportedOp21(const char* sensorId, std::intptr_t, std::intptr_t) {
  return routeUnsupported(sensorId);
}

// ---------------------------------------------------------------------------
// Lifecycle

std::int32_t KtCaptureSuprema::initialize(StatusCallback callback) {
  if (initialized.load()) return CAP_ERR_ALREADY_INITIALIZED;
  stopRequested.store(false);
  supremaInter = new (std::nothrow) SupremaInter;
  if (supremaInter == nullptr) return CAP_ERR_INIT_FAILED;
  if (!supremaInter->setLibraryName(kLibraryName)) {
    delete supremaInter;
    supremaInter = nullptr;
    return CAP_ERR_INIT_FAILED;
  }
  if (!supremaInter->load()) {
    delete supremaInter;
    supremaInter = nullptr;
    return CAP_ERR_LOAD_LIBRARY;
  }
  if (supremaInter->UFS_Init() != 0) {
    releaseBinder(false);
    return CAP_ERR_INIT_FAILED;
  }
  statusCallback = callback;
  monitorThread = new (std::nothrow) Thread(this);
  if (monitorThread == nullptr) {
    releaseBinder(true);
    return CAP_ERR_INIT_FAILED;
  }
  // Set before the thread starts: the first pass may call the host at once,
  // and a callback that calls initialize or finalize must see the service
  // as initialized.
  initialized.store(true);
  if (monitorThread->start()) return CAP_OK;
  initialized.store(false);
  delete monitorThread;  // never started: nothing to join
  monitorThread = nullptr;
  releaseBinder(true);
  return CAP_ERR_INIT_FAILED;
}

void KtCaptureSuprema::destroyEntries(SensorEntry* list) {
  // Every capture is asked to stop first, so that they all wind down at
  // once; each destruction then only waits for its own thread.
  for (SensorEntry* entry = list; entry != nullptr; entry = entry->next) {
    entry->sensor->requestStop();
  }
  while (list != nullptr) {
    SensorEntry* next = list->next;
    SensorEntry::destroy(list);  // stops its capture first
    list = next;
  }
}

void KtCaptureSuprema::releaseBinder(bool uninit) {
  if (uninit) supremaInter->UFS_Uninit();
  supremaInter->unload();
  delete supremaInter;
  supremaInter = nullptr;
}

std::int32_t KtCaptureSuprema::finalize() {
  if (!initialized.load()) return CAP_ERR_NOT_INITIALIZED;
  // finalize joins the monitor and every capture thread, so it refuses on
  // any of them: the monitor, a capturing sensor's capture thread, and the
  // capture thread of a sensor that the monitor is destroying (which is no
  // longer listed and no longer captures, yet the monitor waits for it).
  if (Thread::currentIsPluginThread()) return CAP_ERR_WRONG_THREAD;
  // The monitor ends first, its last pass complete, and only then are the
  // captures stopped: every plug and unplug event comes before any finger
  // event of the teardown, and the list no longer changes.
  stopRequested.store(true);
  monitorWake.store(true);
  monitorPause.wake();
  monitorThread->join();
  delete monitorThread;
  monitorThread = nullptr;

  SensorEntry* list;
  {
    MutexLock lock(serviceMutex);
    list = detachList();
  }
  destroyEntries(list);
  releaseBinder(true);
  // Cleared last: a callback that runs on a capture thread during the
  // teardown above gets CAP_ERR_ALREADY_INITIALIZED from initialize.
  initialized.store(false);
  return CAP_OK;
}

// ---------------------------------------------------------------------------
// Monitor

int KtCaptureSuprema::run() {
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

void KtCaptureSuprema::waitForNextPass(std::uint64_t passBegan) {
  for (int step = 0; step < kMonitorSteps && !stopRequested.load() && !monitorWake.load(); ++step) {
    env()->pauseFor(monitorPause, kMonitorStepMs, monitorWake, true);
  }
  if (stopRequested.load() || !monitorWake.load()) return;
  // A device event: the next pass begins kEventPassSpacingMs after this
  // one began, at the earliest, so a storm of events costs at most one pass
  // per spacing, and the events that come meanwhile share that pass.
  const std::uint64_t now = env()->nowMicros();
  const std::uint64_t spacing = kEventPassSpacingMs * 1000u;
  const std::uint64_t elapsed = now > passBegan ? now - passBegan : 0;
  if (elapsed < spacing) {
    const unsigned ms = static_cast<unsigned>((spacing - elapsed + 999u) / 1000u);
    env()->pauseFor(monitorPause, ms, stopRequested, true);
  }
}

void KtCaptureSuprema::deviceEvent() {
  monitorWake.store(true);
  monitorPause.wake();
}

void KtCaptureSuprema::monitorPass() {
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

SensorEntry* KtCaptureSuprema::firstEntry() const { return sensorList; }

SensorEntry* KtCaptureSuprema::findHandle(HUFScanner handle) const {
  for (SensorEntry* entry = sensorList; entry != nullptr; entry = entry->next) {
    if (entry->scannerHandle == handle) return entry;
  }
  return nullptr;
}

bool KtCaptureSuprema::stillAttached(HUFScanner handle, int count, bool* attached) {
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

void KtCaptureSuprema::addScanner(HUFScanner handle) {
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
  {
    MutexLock lock(serviceMutex);
    insertEntry(entry);
  }
  notifyHost(statusCallback, entry->sensorId, CAP_EVENT_SENSOR_PLUG);
}

void KtCaptureSuprema::removeEntry(SensorEntry* entry) {
  // Told while the sensor can still be found by its ID.
  notifyHost(statusCallback, entry->sensorId, CAP_EVENT_SENSOR_UNPLUG);
  {
    // Waits for a per-sensor operation in progress; afterwards no lookup
    // can reach the sensor.
    MutexLock lock(serviceMutex);
    unlinkEntry(entry);
  }
  SensorEntry::destroy(entry);  // stops its capture first
}

}  // namespace kt
