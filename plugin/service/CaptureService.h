// CaptureService.h - the plug-in's one capture service: everything behind
// the host-facing object (KtCaptureSuprema.h), which holds only a pointer to
// it.
//
// Holds the sensor registry (a list of attached sensors, newest first, under
// the one service lock), the lifecycle (initialize, finalize) and, as a
// Runnable, the hot-plug monitor. The plug-in's threads (the monitor, every
// capture thread, the device watch's) reach this object only, never the
// host-facing one: that is what lets a host destroy the host-facing object
// from inside one of these threads' callbacks while this one lives on until
// they have been joined (destroyDetached).
//
// Locking rules:
//   * serviceMutex is held by a per-sensor operation from the lookup of its
//     sensor until the sensor's operation returns (findSensor ... releaseSensor),
//     by the monitor around one link change, and by finalize while it
//     detaches the list.
//   * No thread calls the host or destroys a sensor while it holds
//     serviceMutex itself. The one vendor call made under it is
//     UFS_AbortCapturing by a routed stopCapture, which then waits for the
//     capture thread (that thread may call the host meanwhile, so it never
//     blocks on the lock: lockForRouting).
//   * The monitor reads the list without the lock: while initialized, only
//     the monitor changes it.
//   * initialize, finalize and the destruction are called by the host one at
//     a time; a destruction begun on a plug-in thread goes on on a thread of
//     its own (destroyDetached), which is then the only one to touch this
//     object.
#ifndef KT_PLUGIN_CAPTURESERVICE_H
#define KT_PLUGIN_CAPTURESERVICE_H

#include <atomic>
#include <cstdint>

#include "ktcapture/KtCaptureBase.h"
#include "platform/Env.h"
#include "platform/Pause.h"
#include "platform/Timings.h"
#include "scanner/UFScannerApi.h"
#include "sensor/CallbackGate.h"
#include "thread/Mutex.h"
#include "thread/Runnable.h"

namespace kt {

class KtCaptureSuprema;
class KtSensorSuprema;
class SupremaInter;
class Thread;
struct SensorEntry;

class CaptureService final : public Runnable {
  KT_HEAP_OBJECT

 public:
  // Called as the destruction begins (ended false: whoever hands the
  // service out stops doing so) and as it ends (ended true). `service` is
  // the host-facing object's address, a key only: by the end that object
  // may be gone, so the hook never reads through it.
  using DestructionHook = void (*)(const KtCaptureSuprema* service, bool ended);

  CaptureService(const KtCaptureSuprema* owner, DestructionHook destructionHook);
  // The destruction in place: waits for a teardown of its own under way,
  // finalizes when initialized, frees what is left. On a host thread, or on
  // the thread that destroyDetached starts; never on a plug-in Thread.
  ~CaptureService() override;
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;

  // The host-facing operations, as KtCaptureBase gives them.
  std::int32_t startCapture(const char* sensorId, StatusCallback statusCallback,
                            ImageCallback imageCallback);
  std::int32_t stopCapture(const char* sensorId);
  std::int32_t initialize(StatusCallback statusCallback);
  std::int32_t finalize();
  std::int32_t getScannerId(const char* sensorId, const char** scannerId);
  // The fifteen operations the plug-in declines: CAP_ERR_NOT_SUPPORTED from
  // a listed sensor, CAP_ERR_NO_SUCH_SENSOR otherwise.
  std::int32_t routeUnsupported(const char* sensorId);

  // The destruction, for a caller that may not wait for the plug-in's
  // threads (one of them, in a host callback; or, on Windows, under the
  // loader lock). At once: the hook's begin (handed out no more), and the
  // monitor told to stop (no plug event after the caller's own). Then a
  // thread of its own (Env::runDetached) destroys this object in place once
  // the caller has moved on: the monitor and every capture thread are
  // joined as by finalize, and only then is the memory freed. False when no
  // such thread can be had: the hook's begin and the monitor's stop stand,
  // and nothing more is done.
  bool destroyDetached();

 private:
  // White-box tests reach the registry through it (KtCaptureSupremaTesting.h).
  friend class KtCaptureSupremaTesting;

  // The hot-plug monitor (MonitorPass.cpp), on the monitor thread only:
  // run, monitorPass and the helpers of a pass below. Returns 0.
  int run() override;

  // Routing of a per-sensor operation: find, run `op` on the sensor with the
  // lock held, release.
  template <typename Op>
  std::int32_t route(const char* sensorId, Op op);
  // The sensor listed under exactly this sensor ID, newest first, returned
  // with serviceMutex held; or nullptr with the lock released. On the
  // capture thread of a sensor that the lock's holder is stopping (it waits
  // for that very thread) it does not wait for the lock: it then returns
  // nullptr and sets *refusal to CAP_ERR_WRONG_THREAD.
  KtSensorSuprema* findSensor(const char* sensorId, std::int32_t* refusal = nullptr)
      KT_TRY_ACQUIRE(true, serviceMutex);
  // Releases the lock that a successful findSensor left held.
  void releaseSensor() KT_RELEASE(serviceMutex);
  // The lock protocol for calls made on capture threads
  // (CaptureThreadCalls.cpp, which describes it whole):
  // Takes serviceMutex. False, with the lock not taken, when the caller is
  // the capture thread of the sensor that the lock's holder is stopping.
  bool lockForRouting() KT_TRY_ACQUIRE(true, serviceMutex);
  // A routed stopCapture's work, called by the routing with serviceMutex
  // held: stops `sensor` with stoppingSensor set while it waits for the
  // sensor's capture thread.
  std::int32_t stopHoldingTheLock(KtSensorSuprema* sensor);

  // One monitor pass (MonitorPass.cpp): arrivals, then departures.
  void monitorPass();
  // The monitor's wait after the pass that began at `passBegan` (nowMicros):
  // 5 s, cut short by a stop, or by a device event (then kept to
  // kEventPassSpacingMs after the pass's start).
  void waitForNextPass(std::uint64_t passBegan);
  // A device event: the monitor makes a pass as soon as the spacing allows.
  void deviceEvent();
  // Head of the list, read without the lock; monitor thread only.
  SensorEntry* firstEntry() const KT_NO_THREAD_SAFETY_ANALYSIS;
  // The listed entry holding this handle, or nullptr; monitor thread only.
  SensorEntry* findHandle(HUFScanner handle) const KT_NO_THREAD_SAFETY_ANALYSIS;
  // Sets *attached when a successful handle query at some index gives this
  // handle. False, the answer unknown, when a stop was requested meanwhile.
  bool stillAttached(HUFScanner handle, int count, bool* attached);
  void addScanner(HUFScanner handle);
  void removeEntry(SensorEntry* entry);
  // Destroys the sensors of a detached list, head first, and frees the entries.
  static void destroyEntries(SensorEntry* list);
  // Runs finalize on a thread of its own (Env::runDetached), for a caller
  // that may not wait for threads; false when no such thread can be had.
  bool finalizeDetached();
  // finalize's teardown, once its checks have passed.
  void finishFinalize();
  // Releases everything initialize made after the binder was loaded.
  void releaseBinder(bool uninit);

  // The three list changes.
  void insertEntry(SensorEntry* entry) KT_REQUIRES(serviceMutex);
  void unlinkEntry(SensorEntry* entry) KT_REQUIRES(serviceMutex);
  SensorEntry* detachList() KT_REQUIRES(serviceMutex);

  // Constant after construction: the hook's key and the hook.
  const KtCaptureSuprema* const owner;
  const DestructionHook destructionHook;
  // Head of the list, newest first. Changed under serviceMutex only; the
  // monitor reads it without the lock (see findHandle).
  SensorEntry* sensorList KT_GUARDED_BY(serviceMutex);
  Mutex serviceMutex;
  // Written by initialize and finalize (host threads, one at a time, or the
  // thread of a detached destruction).
  Thread* monitorThread;
  // Read by callbacks on plug-in threads that call initialize or finalize,
  // hence atomic.
  std::atomic<bool> initialized;
  // Read by the monitor between a successful initialize and finalize's join.
  StatusCallback statusCallback;
  // Every call of the host from the monitor and the sensors goes through
  // it. Opened by initialize; closed by a teardown under the loader lock
  // (finalizeDetached, destroyDetached) before it returns to the host,
  // whose callbacks may then be unloaded before the teardown has run.
  CallbackGate hostCallbacks;
  // Set by finalize and by destroyDetached (on whichever thread calls it),
  // read by the monitor before every step of its wait and every vendor
  // query of a pass.
  std::atomic<bool> stopRequested;
  // Set by a device event (on the device watch's thread) and by finalize,
  // cleared by the monitor before each pass: its wait ends when it is set.
  std::atomic<bool> monitorWake;
  // Tells the service of the device watch's events. The watch itself lives
  // on the monitor thread, for the whole of run.
  class DeviceEvents final : public DeviceEventSink {
   public:
    explicit DeviceEvents(CaptureService* service) : service(service) {}
    void deviceEvent() override { service->deviceEvent(); }

   private:
    CaptureService* const service;
  };
  DeviceEvents deviceEvents;
  // Owned. Used by the monitor and every sensor while initialized.
  SupremaInter* supremaInter;
  // The monitor's wait, cut short by finalize and by a device event.
  Pause monitorPause;
  // The sensor that a routed stopCapture is stopping, while it waits for
  // that sensor's capture thread; else nullptr. Written with serviceMutex
  // held, read by capture threads that wait for it (lockForRouting): atomic.
  // See CaptureThreadCalls.cpp.
  std::atomic<KtSensorSuprema*> stoppingSensor;
  // The reference on the plug-in's own module that initialize takes for
  // its threads (Env::holdOwnModule); written by initialize and finalize.
  void* moduleHold;
  // finalize calls under way, on a host thread or on threads of their own
  // (finalizeDetached), which the destructor waits out. Changed by the
  // thread that runs the call.
  std::atomic<int> pendingFinalize;
  // Set by destroyDetached before its thread starts, read by the destructor
  // on that thread: the hook has been told of the beginning already.
  bool destructionBegun;
};

}  // namespace kt

#endif  // KT_PLUGIN_CAPTURESERVICE_H
