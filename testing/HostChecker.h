// HostChecker.h - a checking host for the reliability tests and the fuzzer.
//
// Its callbacks check on every call what the plug-in promises a host:
//   * no callback runs after finalize (or the destructor) has returned;
//   * plug and unplug events come on the monitor thread, through the
//     callback given to initialize; finger events and images on the
//     sensor's own capture thread, naming that sensor by its own ID pointer;
//   * every FINGER_DOWN is followed by its image (when one is delivered) and
//     exactly one FINGER_UP, before the next FINGER_DOWN and before the
//     capture thread ends; two captures of one sensor never overlap;
//   * an unplug names a plugged entry; a finger event names a sensor that
//     is plugged in this initialisation (its plug event may follow just
//     after: a new entry is listed before its plug event is sent);
//   * every result is one of the codes the operation may give on that kind
//     of thread.
// The callbacks may also call back into the plug-in (Reentry) and check
// those results. The host side (hostStart, hostStop, ...) does the same for
// operations made on host threads.
//
// What the host interface does not tell (which thread is the plug-in's, which
// sensor a capture thread serves) the checker asks a PluginProbe.
//
// Violations are printed and counted; with abortOnViolation (the fuzzer)
// the first one aborts the process.
//
// The checker's own lock is never held while it calls the plug-in or the
// simulator.
#ifndef KT_TESTING_HOSTCHECKER_H
#define KT_TESTING_HOSTCHECKER_H

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ktcapture/KtCaptureBase.h"
#include "ktsim.h"
#include "testing/PluginProbe.h"

namespace kt {
namespace test {

// What a callback does after its checks: a call back into the plug-in.
// "Own" is the sensor the callback names; "other" any plugged sensor.
enum class Reentry : int {
  kNone,
  kStopOwn,
  kStartOwn,
  kScannerIdOwn,
  kFinalize,
  kInitialize,
  kStartOther,
  kStopOther,
  kUnsupportedOther,
  kNullArguments,
  kPrefix,
  kRandom,  // one of the above, chosen afresh at every call
  kCount
};

// Calls one of the unsupported operations by slot number (7 to 21).
std::int32_t callUnsupported(KtCaptureBase* cap, int slot, const char* id, std::uint64_t a,
                             std::uint64_t b);

class HostChecker {
 public:
  // Never destroyed: capture threads' exit checks may run late.
  static HostChecker& get();

  // Configuration, set while no plug-in thread runs.
  std::atomic<bool> abortOnViolation{false};
  // Thread starts or allocations may be failed on purpose: startCapture may
  // then answer CAP_ERR_INIT_FAILED.
  std::atomic<bool> initFailuresInjected{false};
  // What the callbacks do after their checks (a Reentry).
  std::atomic<int> monitorReentry{0};
  std::atomic<int> captureReentry{0};
  // When set, the image callback lifts the finger from this scanner, so the
  // finger-leave poll ends at its first call.
  std::atomic<KtSimHandle> liftFingerOnImage{nullptr};

  // Statistics.
  std::atomic<long> plugs{0}, unplugs{0}, fingerDowns{0}, images{0}, reentries{0};

  // A fresh run against `service`, whose threads `probe` knows: no
  // violations, nothing plugged. `probe` must outlive the run.
  void reset(KtCaptureBase* service, const PluginProbe& probe);
  // More than one sensor may have this ID at once (scanner IDs that end
  // alike, "Supr" for scanners whose ID could not be read). Told before the
  // scanners are attached: a new entry can be found by its ID before its
  // plug event arrives.
  void markShared(const std::string& id);

  // The controller replaced the service object (no plug-in thread runs).
  void setService(KtCaptureBase* service) { currentService.store(service); }
  KtCaptureBase* service() const { return currentService.load(); }

  // The controller brackets initialize: callbacks are expected from here on.
  // Without a callback for initialize no plug event names the sensors.
  void beforeInitialize(bool withPlugEvents = true) {
    plugEvents.store(withPlugEvents);
    live.store(true);
  }
  // A failed initialize started no thread: no callback is expected.
  void afterFailedInitialize() { live.store(false); }
  // finalize returned CAP_OK, or the service was destroyed: every plug-in
  // thread has ended and no callback may come any more.
  void afterTeardown(const char* what);

  long violations() const { return violationCount.load(); }
  std::string firstViolation();
  // Any plugged sensor's ID ("" when none), chosen with `choice`.
  std::string pluggedId(unsigned choice = 0);
  // The sensor ID of the latest plug event.
  std::string lastPlugged();
  std::size_t pluggedCount();

  void violation(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Checks that `code` is one of `allowed`.
  bool expect(std::int32_t code, std::initializer_list<std::int32_t> allowed, const char* what);

  // Told by each plug-in thread as its body returns, before a join of it
  // can return (TestEnv::onThreadEnd): a capture thread that ends checks
  // that its last finger was lifted, and another capture of its sensor may
  // start.
  static void threadEnded();

  // ---- The host's callbacks.
  static void monitorStatus(const char* sensorId, std::int32_t event);
  static void captureStatus(const char* sensorId, std::int32_t event);
  static void captureImage(const char* sensorId, std::int32_t width, std::int32_t height,
                           const unsigned char* pixels, std::int32_t xResolution,
                           std::int32_t yResolution);

  // ---- Host-side operations, made on host threads, with their checks.
  // `absent`: the caller knows that no sensor has this ID (not initialised,
  // or an ID no scanner can give).
  std::int32_t hostStart(const char* id, int callbacks, bool absent);
  std::int32_t hostStop(const char* id, bool absent);
  // The scanner ID string is not read: on a host thread the sensor may be
  // removed right after the call.
  std::int32_t hostScannerId(const char* id, bool nullOut, bool absent);
  std::int32_t hostUnsupported(int slot, const char* id, std::uint64_t a, std::uint64_t b,
                               bool absent);
  // Every routed operation with a NULL sensor ID, and getScannerId of `id`
  // into NULL: CAP_ERR_NO_SUCH_SENSOR each time, wherever it is called.
  void nullArguments(const char* id);
  void checkPrefix();

 private:
  struct CaptureThread;
  struct Flight;

  HostChecker() = default;

  static CaptureThread& captureThread();
  const PluginProbe& threads() const;
  void enterCallback(const char* which, const char* sensorId);
  bool onOwnCaptureThread(const char* sensorId, const char* what);
  bool ambiguous(const char* id);
  int plugsOf(const char* id);
  void reenter(Reentry action, const char* own, bool onCapture);
  // REQUIRES: mutex held.
  void record(const char* message);
  void violationLocked(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Atomics, read and written from any thread without the lock.
  std::atomic<KtCaptureBase*> currentService{nullptr};
  std::atomic<const PluginProbe*> probe{nullptr};
  std::atomic<bool> live{false};
  std::atomic<bool> plugEvents{true};
  std::atomic<int> inFlight{0};
  std::atomic<long> violationCount{0};

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  // Plugged entries, by the ID pointer of their plug event.
  std::map<const void*, std::string> entries;
  // Plug events per sensor ID in this initialisation.
  std::map<std::string, int> plugsPerId;
  // Sensors (by their own ID pointer) with a FINGER_DOWN awaiting FINGER_UP.
  std::set<const void*> openFingers;
  // Sensor IDs that finger events named in this initialisation.
  std::set<std::string> fingerIds;
  // Sensors (by their own ID pointer) whose capture thread made a callback
  // and has not ended yet.
  std::set<const void*> captureThreads;
  // IDs that more than one sensor may have (markShared).
  std::set<std::string> sharedIds;
  std::string firstMessage;
  std::string lastPluggedId;
};

}  // namespace test
}  // namespace kt

#endif  // KT_TESTING_HOSTCHECKER_H
