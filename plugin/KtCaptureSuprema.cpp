#include "plugin/KtCaptureSuprema.h"

#include <cstdio>
#include <cstring>

#include "plugin/EntryPoints.h"

namespace kt {

namespace {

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

KtCaptureSuprema::KtCaptureSuprema()
    : sensorList(nullptr),
      monitorThread(nullptr),
      initialized(false),
      statusCallback(nullptr),
      pluginPrefix{'S', 'u', 'p', 'r', '\0'},
      stopRequested(false),
      supremaInter(nullptr) {}

KtCaptureSuprema::~KtCaptureSuprema() {
  // From here on the entry points no longer hand this object out.
  serviceDestructionBegins(this);
  if (initialized.load()) finalize();
  // Normally empty here; entries that a test inserted are freed too.
  SensorEntry* list;
  {
    MutexLock lock(serviceMutex);
    list = detachList();
  }
  destroyEntries(list);
  serviceDestructionEnds(this);
}

// ---------------------------------------------------------------------------
// Registry

void KtCaptureSuprema::makeSensorId(const char* scannerId, char (&sensorId)[16]) {
  const std::size_t length = std::strlen(scannerId);
  const char* tail = length >= 6 ? scannerId + (length - 6) : scannerId;
  // The tail has at most 6 characters; the precision only tells the compiler.
  std::snprintf(sensorId, sizeof sensorId, "%s%.6s", "Supr", tail);
}

bool KtCaptureSuprema::lockForRouting() {
  KtSensorSuprema* self = KtSensorSuprema::current();
  if (self == nullptr) {
    serviceMutex.lock();
    return true;
  }
  // On a capture thread: the lock's holder may be stopping this very
  // capture and waiting for this thread, so never block on the lock.
  for (;;) {
    if (serviceMutex.tryLock()) return true;
    if (!self->isCapturing()) return false;
    self->pauseWhileCapturing(kLockRetryMs);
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

bool KtCaptureSuprema::insertSensorForTesting(HUFScanner scannerHandle, const char* scannerId) {
  SensorEntry* entry = new (std::nothrow) SensorEntry;
  if (entry == nullptr) return false;
  makeSensorId(scannerId, entry->sensorId);
  entry->scannerHandle = scannerHandle;
  entry->next = nullptr;
  entry->sensor =
      new (std::nothrow) KtSensorSuprema(scannerHandle, entry->sensorId, scannerId, nullptr);
  if (entry->sensor == nullptr) {
    delete entry;
    return false;
  }
  MutexLock lock(serviceMutex);
  insertEntry(entry);
  return true;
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

std::int32_t KtCaptureSuprema::startCapture(const char* sensorId, StatusCallback statusCallback,
                                            ImageCallback imageCallback, std::intptr_t reserved) {
  return route(sensorId, [&](KtSensorSuprema* sensor) {
    return sensor->startCapture(statusCallback, imageCallback, reserved);
  });
}

std::int32_t KtCaptureSuprema::stopCapture(const char* sensorId) {
  return route(sensorId, [](KtSensorSuprema* sensor) { return sensor->stopCapture(); });
}

std::int32_t KtCaptureSuprema::getScannerId(const char* sensorId, const char** scannerId) {
  if (scannerId == nullptr) return CAP_ERR_NO_SUCH_SENSOR;
  return route(sensorId, [&](KtSensorSuprema* sensor) { return sensor->getScannerId(scannerId); });
}

const char* KtCaptureSuprema::getPluginPrefix() { return pluginPrefix; }

#define KT_UNSUPPORTED(name, ...)                                                          \
  std::int32_t KtCaptureSuprema::name(const char* sensorId, __VA_ARGS__) {                 \
    return route(sensorId, [](KtSensorSuprema* sensor) { return sensor->unsupported(); }); \
  }
std::int32_t KtCaptureSuprema::unsupportedOp07(const char* sensorId) {
  return route(sensorId, [](KtSensorSuprema* sensor) { return sensor->unsupported(); });
}
KT_UNSUPPORTED(unsupportedOp08, std::uint8_t)
KT_UNSUPPORTED(unsupportedOp09, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp10, std::uint8_t)
KT_UNSUPPORTED(unsupportedOp11, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp12, std::uint8_t)
KT_UNSUPPORTED(unsupportedOp13, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp14, std::int32_t)
KT_UNSUPPORTED(unsupportedOp15, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp16, std::int32_t)
KT_UNSUPPORTED(unsupportedOp17, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp18, std::uint8_t)
KT_UNSUPPORTED(unsupportedOp19, std::intptr_t)
KT_UNSUPPORTED(unsupportedOp20, std::uint8_t, std::uint8_t)
KT_UNSUPPORTED(unsupportedOp21, std::intptr_t, std::intptr_t)
#undef KT_UNSUPPORTED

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
  int result;
  try {
    result = supremaInter->UFS_Init();
  } catch (...) {
    result = -1;
  }
  if (result != 0) {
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
  monitorThread->cancelAndJoin();
  delete monitorThread;
  monitorThread = nullptr;
  releaseBinder(true);
  return CAP_ERR_INIT_FAILED;
}

void KtCaptureSuprema::destroyEntries(SensorEntry* list) {
  while (list != nullptr) {
    SensorEntry* next = list->next;
    delete list->sensor;  // stops its capture first
    delete list;
    list = next;
  }
}

void KtCaptureSuprema::releaseBinder(bool uninit) {
  if (uninit) {
    try {
      supremaInter->UFS_Uninit();
    } catch (...) {
    }
  }
  supremaInter->unload();
  delete supremaInter;
  supremaInter = nullptr;
}

std::int32_t KtCaptureSuprema::finalize() {
  if (!initialized.load()) return CAP_ERR_NOT_INITIALIZED;
  // On the monitor thread or on any capture thread finalize would have to
  // join the calling thread (a capture thread whose sensor the monitor is
  // destroying included).
  if (Thread::currentIsPluginThread()) return CAP_ERR_WRONG_THREAD;
  if (!monitorThread->isNotCurrentThread()) return CAP_ERR_WRONG_THREAD;
  {
    MutexLock lock(serviceMutex);
    for (SensorEntry* entry = sensorList; entry != nullptr; entry = entry->next) {
      if (!entry->sensor->canStopFromCurrentThread()) return CAP_ERR_WRONG_THREAD;
    }
  }
  stopRequested.store(true);
  monitorPause.wake();
  monitorThread->join();
  monitorThread->cancelAndJoin();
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
  for (;;) {
    monitorPass();
    for (int step = 0; step < kMonitorSteps && !stopRequested.load(); ++step) {
      env()->pauseFor(monitorPause, kMonitorStepMs, stopRequested, true);
    }
    if (stopRequested.load()) return 0;
  }
}

void KtCaptureSuprema::monitorPass() {
  // A call the binder cannot make writes nothing: without both queries the
  // pass changes nothing, as after a failed count.
  if (!supremaInter->isAvailable(SupremaInter::kGetScannerNumber) ||
      !supremaInter->isAvailable(SupremaInter::kGetScannerHandle)) {
    return;
  }
  int count = 0;
  int result;
  try {
    result = supremaInter->UFS_GetScannerNumber(&count);
  } catch (...) {
    result = -1;
  }
  if (result != 0) return;

  for (int index = 0; index < count; ++index) {
    HUFScanner handle = nullptr;
    try {
      result = supremaInter->UFS_GetScannerHandle(index, &handle);
    } catch (...) {
      result = -1;
    }
    if (result != 0 || findHandle(handle) != nullptr) continue;
    addScanner(handle);
  }

  // Departures, the entries just added included. Only this thread changes
  // the list, so the walk needs no lock.
  SensorEntry* next;
  for (SensorEntry* entry = firstEntry(); entry != nullptr; entry = next) {
    next = entry->next;
    if (!stillAttached(entry->scannerHandle, count)) removeEntry(entry);
  }
}

SensorEntry* KtCaptureSuprema::firstEntry() const { return sensorList; }

SensorEntry* KtCaptureSuprema::findHandle(HUFScanner handle) const {
  for (SensorEntry* entry = sensorList; entry != nullptr; entry = entry->next) {
    if (entry->scannerHandle == handle) return entry;
  }
  return nullptr;
}

bool KtCaptureSuprema::stillAttached(HUFScanner handle, int count) {
  for (int index = 0; index < count; ++index) {
    HUFScanner reported = nullptr;
    int result;
    try {
      result = supremaInter->UFS_GetScannerHandle(index, &reported);
    } catch (...) {
      result = -1;
    }
    if (result == 0 && reported == handle) return true;
  }
  return false;
}

void KtCaptureSuprema::addScanner(HUFScanner handle) {
  char scannerId[kScannerIdBufferSize];
  scannerId[0] = '\0';
  try {
    supremaInter->UFS_GetScannerID(handle, scannerId);
  } catch (...) {
    scannerId[0] = '\0';
  }
  // An ID that fills the buffer without a NUL is cut at 39 characters.
  scannerId[kScannerIdBufferSize - 1] = '\0';

  // Out of memory: the scanner is skipped and tried again on the next pass.
  SensorEntry* entry = new (std::nothrow) SensorEntry;
  if (entry == nullptr) return;
  makeSensorId(scannerId, entry->sensorId);
  entry->scannerHandle = handle;
  entry->next = nullptr;
  entry->sensor =
      new (std::nothrow) KtSensorSuprema(handle, entry->sensorId, scannerId, supremaInter);
  if (entry->sensor == nullptr) {
    delete entry;
    return;
  }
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
  delete entry->sensor;  // stops its capture first
  delete entry;
}

}  // namespace kt
