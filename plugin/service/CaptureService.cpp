#include "service/CaptureService.h"

#include <cstring>
#include <new>

#include "scanner/SupremaInter.h"
#include "sensor/KtSensorSuprema.h"
#include "service/SensorEntry.h"
#include "thread/Thread.h"

namespace kt {

namespace {

// The vendor library's name, passed to the loader unchanged.
constexpr const char* kLibraryName = "UFScannerC.dll";

}  // namespace

CaptureService::CaptureService(const KtCaptureSuprema* owner, DestructionHook destructionHook)
    : owner(owner),
      destructionHook(destructionHook),
      sensorList(nullptr),
      monitorThread(nullptr),
      initialized(false),
      statusCallback(nullptr),
      stopRequested(false),
      monitorWake(false),
      deviceEvents(this),
      supremaInter(nullptr),
      stoppingSensor(nullptr),
      moduleHold(nullptr),
      pendingFinalize(0),
      destructionBegun(false) {}

CaptureService::~CaptureService() {
  // From here on the entry points no longer hand this object out (already
  // so for a destruction that destroyDetached began).
  if (destructionHook != nullptr && !destructionBegun) destructionHook(owner, false);
  // A finalize under way ends first: one that had to run on a thread of
  // its own (see finalize), or one on a host thread whose teardown's
  // callback (a FINGER_UP, say) began this destruction. It touches nothing
  // of this object once it has counted itself out, so a plain poll is all
  // the wait needs.
  const std::atomic<bool> never{false};
  while (pendingFinalize.load() != 0) env()->pauseFor(monitorPause, 1, never, true);
  if (initialized.load()) finalize();
  // Normally empty here; entries that a test inserted are freed too.
  SensorEntry* list;
  {
    MutexLock lock(serviceMutex);
    list = detachList();
  }
  destroyEntries(list);
  if (destructionHook != nullptr) destructionHook(owner, true);
}

// ---------------------------------------------------------------------------
// Registry

KtSensorSuprema* CaptureService::findSensor(const char* sensorId, std::int32_t* refusal) {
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

void CaptureService::releaseSensor() { serviceMutex.unlock(); }

void CaptureService::insertEntry(SensorEntry* entry) {
  entry->next = sensorList;
  sensorList = entry;
}

void CaptureService::unlinkEntry(SensorEntry* entry) {
  for (SensorEntry** link = &sensorList; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      return;
    }
  }
}

SensorEntry* CaptureService::detachList() {
  SensorEntry* list = sensorList;
  sensorList = nullptr;
  return list;
}

// ---------------------------------------------------------------------------
// Routing

template <typename Op>
std::int32_t CaptureService::route(const char* sensorId, Op op) {
  std::int32_t refusal = CAP_ERR_NO_SUCH_SENSOR;
  KtSensorSuprema* sensor = findSensor(sensorId, &refusal);
  if (sensor == nullptr) return refusal;
  const std::int32_t result = op(sensor);
  releaseSensor();
  return result;
}

std::int32_t CaptureService::startCapture(const char* sensorId, StatusCallback statusCallback,
                                          ImageCallback imageCallback) {
  return route(sensorId, [&](KtSensorSuprema* sensor) {
    return sensor->startCapture(statusCallback, imageCallback);
  });
}

std::int32_t CaptureService::stopCapture(const char* sensorId) {
  return route(sensorId, [this](KtSensorSuprema* sensor) { return stopHoldingTheLock(sensor); });
}

std::int32_t CaptureService::getScannerId(const char* sensorId, const char** scannerId) {
  if (scannerId == nullptr) return CAP_ERR_NO_SUCH_SENSOR;
  return route(sensorId, [&](KtSensorSuprema* sensor) { return sensor->getScannerId(scannerId); });
}

std::int32_t CaptureService::routeUnsupported(const char* sensorId) {
  return route(sensorId, [](KtSensorSuprema* sensor) { return sensor->unsupported(); });
}

// ---------------------------------------------------------------------------
// Lifecycle

std::int32_t CaptureService::initialize(StatusCallback callback) {
  if (initialized.load()) return CAP_ERR_ALREADY_INITIALIZED;
  stopRequested.store(false);
  hostCallbacks.open();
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
  // While the plug-in's threads run, its own module stays loaded: a host
  // that unloads the library before finalize (or never finalizes) leaves
  // them running code that is still there. finalize lets go once they
  // have all been joined.
  moduleHold = env()->holdOwnModule();
  if (monitorThread->start()) return CAP_OK;
  initialized.store(false);
  env()->releaseOwnModule(moduleHold);
  moduleHold = nullptr;
  delete monitorThread;  // never started: nothing to join
  monitorThread = nullptr;
  releaseBinder(true);
  return CAP_ERR_INIT_FAILED;
}

void CaptureService::destroyEntries(SensorEntry* list) {
  // One after the other, from the head: each sensor's capture is stopped
  // and its thread joined before the next sensor is touched.
  while (list != nullptr) {
    SensorEntry* next = list->next;
    SensorEntry::destroy(list);  // stops its capture first
    list = next;
  }
}

void CaptureService::releaseBinder(bool uninit) {
  if (uninit) supremaInter->UFS_Uninit();
  supremaInter->unload();
  delete supremaInter;
  supremaInter = nullptr;
}

bool CaptureService::finalizeDetached() {
  if (pendingFinalize.load() != 0) return true;  // one is under way
  pendingFinalize.fetch_add(1);
  // Stops the monitor's plug events at once, as finalize would.
  stopRequested.store(true);
  monitorWake.store(true);
  monitorPause.wake();
  // The host's DLL may unload as soon as this returns: nothing the teardown
  // does afterwards (the FINGER_UP of a capture it stops, say) reaches the
  // host, and callbacks under way have returned. finalize refuses on
  // plug-in threads, so the caller is inside none of them.
  hostCallbacks.close(0);
  const bool started = env()->runDetached(
      [](void* self) {
        CaptureService* service = static_cast<CaptureService*>(self);
        service->finishFinalize();
        // The last touch of the service on this thread.
        service->pendingFinalize.fetch_sub(1);
      },
      this);
  if (!started) pendingFinalize.fetch_sub(1);
  return started;
}

bool CaptureService::destroyDetached() {
  // Handed out no more, and no more plug events from here on: the monitor
  // sees the stop before its next vendor query, and the pass it is in (the
  // caller's own, perhaps) ends there.
  if (destructionHook != nullptr) destructionHook(owner, false);
  destructionBegun = true;
  stopRequested.store(true);
  monitorWake.store(true);
  monitorPause.wake();
  // Under the loader lock the host's DLL may unload as soon as this
  // returns (see finalizeDetached). From one of the host's callbacks on a
  // plug-in thread, the host's code stays: the teardown's events go on.
  if (env()->underLoaderLock()) hostCallbacks.close(Thread::currentIsPluginThread() ? 1 : 0);
  // On that thread the destructor waits for the caller's thread like any
  // other: finalize joins the monitor, and each capture thread as it stops
  // its sensor, once they have returned from the host.
  return env()->runDetached([](void* self) { delete static_cast<CaptureService*>(self); }, this);
}

std::int32_t CaptureService::finalize() {
  if (!initialized.load()) return CAP_ERR_NOT_INITIALIZED;
  // finalize joins the monitor and every capture thread, so it refuses on
  // any of them: the monitor, a capturing sensor's capture thread, and the
  // capture thread of a sensor that the monitor is destroying (which is no
  // longer listed and no longer captures, yet the monitor waits for it).
  if (Thread::currentIsPluginThread()) return CAP_ERR_WRONG_THREAD;
  // The process is ending (a host's DllMain at exit): the plug-in's threads
  // are gone already and may have left locks and the heap's lock held.
  // Nothing is waited for, called or freed; the system reclaims it all.
  if (env()->processExiting()) {
    initialized.store(false);
    return CAP_OK;
  }
  // Under the loader lock (a host's DllMain at FreeLibrary) a thread that
  // ends needs that lock: the teardown runs on a thread of its own, once
  // the lock is free, and the threads end and the library unloads then.
  if (env()->underLoaderLock() && finalizeDetached()) return CAP_OK;
  // One such teardown is already under way.
  if (pendingFinalize.load() != 0) return CAP_OK;
  // Counted while it runs: a callback of its teardown may delete the
  // service, whose destruction then waits for this call to end.
  pendingFinalize.fetch_add(1);
  finishFinalize();
  pendingFinalize.fetch_sub(1);
  return CAP_OK;
}

void CaptureService::finishFinalize() {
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
  // Every thread is joined. The host, which is calling, holds the module
  // too, so this is never its last reference.
  env()->releaseOwnModule(moduleHold);
  moduleHold = nullptr;
  // Cleared last: a callback that runs on a capture thread during the
  // teardown above gets CAP_ERR_ALREADY_INITIALIZED from initialize.
  initialized.store(false);
}

}  // namespace kt
