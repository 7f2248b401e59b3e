// KtCaptureSuprema.h - the plug-in's one capture service.
//
// Implements the host-facing KtCaptureBase and, as a Runnable, the hot-plug
// monitor. Holds the sensor registry: a list of attached sensors, newest
// first, under the one service lock.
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
//   * initialize, finalize and the destructor are called by the host one at
//     a time, from host threads.
#ifndef KT_PLUGIN_KTCAPTURESUPREMA_H
#define KT_PLUGIN_KTCAPTURESUPREMA_H

#include <atomic>
#include <cstdint>

#include "ktcapture/KtCaptureBase.h"
#include "platform/Env.h"
#include "platform/Pause.h"
#include "platform/Timings.h"
#include "scanner/UFScannerApi.h"
#include "thread/Mutex.h"
#include "thread/Runnable.h"

namespace kt {

class KtSensorSuprema;
class SupremaInter;
class Thread;
struct SensorEntry;

class KtCaptureSuprema : public Runnable, public KtCaptureBase {
  KT_HEAP_OBJECT

 public:
  // Called by the destructor as it begins (ended false) and as it ends
  // (ended true), so that whoever hands the service out stops doing so.
  using DestructionHook = void (*)(KtCaptureSuprema* service, bool ended);

  explicit KtCaptureSuprema(DestructionHook destructionHook = nullptr);
  ~KtCaptureSuprema() override;
  KtCaptureSuprema(const KtCaptureSuprema&) = delete;
  KtCaptureSuprema& operator=(const KtCaptureSuprema&) = delete;

  // KtCaptureBase.
#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
  // Slot 0 in the Microsoft layout (see KtCaptureBase.h): the destructor,
  // then the memory freed when bit 0 of `flags` is set. Returns the
  // interface's own address, as that compiler's destructor does.
  void* scalarDeletingDestructor(unsigned int flags) override;
#endif
  std::int32_t startCapture(const char* sensorId, StatusCallback statusCallback,
                            ImageCallback imageCallback, std::intptr_t reserved) override;
  std::int32_t stopCapture(const char* sensorId) override;
  std::int32_t initialize(StatusCallback statusCallback) override;
  std::int32_t finalize() override;
  const char* getPluginPrefix() override;
  std::int32_t getScannerId(const char* sensorId, const char** scannerId) override;
  std::int32_t unsupportedOp07(const char* sensorId) override;
  std::int32_t unsupportedOp08(const char* sensorId, std::uint8_t) override;
  std::int32_t unsupportedOp09(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp10(const char* sensorId, std::uint8_t) override;
  std::int32_t unsupportedOp11(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp12(const char* sensorId, std::uint8_t) override;
  std::int32_t unsupportedOp13(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp14(const char* sensorId, std::int32_t) override;
  std::int32_t unsupportedOp15(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp16(const char* sensorId, std::int32_t) override;
  std::int32_t unsupportedOp17(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp18(const char* sensorId, std::uint8_t) override;
  std::int32_t unsupportedOp19(const char* sensorId, std::intptr_t) override;
  std::int32_t unsupportedOp20(const char* sensorId, std::uint8_t, std::uint8_t) override;
  std::int32_t unsupportedOp21(const char* sensorId, std::intptr_t, std::intptr_t) override;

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
  // Routes to a sensor that declines the operation.
  std::int32_t routeUnsupported(const char* sensorId);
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
  // Runs the slot-0 destruction on a thread of its own, for a caller that
  // may not wait for threads (Windows only); false when none can be had.
  bool destroyDetached(unsigned int flags);
  // Releases everything initialize made after the binder was loaded.
  void releaseBinder(bool uninit);

  // The three list changes.
  void insertEntry(SensorEntry* entry) KT_REQUIRES(serviceMutex);
  void unlinkEntry(SensorEntry* entry) KT_REQUIRES(serviceMutex);
  SensorEntry* detachList() KT_REQUIRES(serviceMutex);

  // Constant after construction.
  const DestructionHook destructionHook;
  // Head of the list, newest first. Changed under serviceMutex only; the
  // monitor reads it without the lock (see findHandle).
  SensorEntry* sensorList KT_GUARDED_BY(serviceMutex);
  Mutex serviceMutex;
  // Written by initialize and finalize (host threads, one at a time).
  Thread* monitorThread;
  // Read by callbacks on plug-in threads that call initialize or finalize,
  // hence atomic.
  std::atomic<bool> initialized;
  // Read by the monitor between a successful initialize and finalize's join.
  StatusCallback statusCallback;
  // Set by finalize, read by the monitor before every step of its wait.
  std::atomic<bool> stopRequested;
  // Set by a device event (on the device watch's thread) and by finalize,
  // cleared by the monitor before each pass: its wait ends when it is set.
  std::atomic<bool> monitorWake;
  // Tells the service of the device watch's events. The watch itself lives
  // on the monitor thread, for the whole of run.
  class DeviceEvents final : public DeviceEventSink {
   public:
    explicit DeviceEvents(KtCaptureSuprema* service) : service(service) {}
    void deviceEvent() override { service->deviceEvent(); }

   private:
    KtCaptureSuprema* const service;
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
  // finalize calls running on threads of their own (finalizeDetached),
  // which the destructor waits out.
  std::atomic<int> pendingFinalize;
};

}  // namespace kt

#endif  // KT_PLUGIN_KTCAPTURESUPREMA_H
