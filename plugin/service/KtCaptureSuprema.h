// KtCaptureSuprema.h - the object the host holds: the capture interface
// KtCaptureBase over the plug-in's one capture service (CaptureService.h).
//
// Its only state is the owned pointer to that service, made with it and
// never changed. Every operation is passed on to the service as it stands.
// The plug-in's own code never reaches this object from its threads (only a
// host callback that calls through it does), so a host may destroy it from
// one of those callbacks: the destructor then hands the service to a thread
// of its own, which tears it down once the callback has returned
// (CaptureService::destroyDetached), and this object's memory goes at once,
// with nothing left to touch it.
#ifndef KT_PLUGIN_KTCAPTURESUPREMA_H
#define KT_PLUGIN_KTCAPTURESUPREMA_H

#include <cstdint>

#include "ktcapture/KtCaptureBase.h"
#include "platform/Env.h"
#include "service/CaptureService.h"

namespace kt {

class KtCaptureSuprema final : public KtCaptureBase {
  KT_HEAP_OBJECT

 public:
  using DestructionHook = CaptureService::DestructionHook;

  // A new service, with its hook (told as the destruction begins and as it
  // ends, see CaptureService::DestructionHook). nullptr when out of memory.
  static KtCaptureSuprema* create(DestructionHook destructionHook = nullptr);

  // On a host thread: the service is destroyed in place (finalized first
  // when initialized), as the call returns it is gone. On one of the
  // plug-in's threads (inside a host callback) or, on Windows, under the
  // loader lock: returns at once, and the destruction follows on a thread
  // of its own; should no thread be had, the service is stopped from
  // plugging and handing out and left as it is, never freed, since the
  // caller's thread cannot wait for itself. While the process ends
  // (Windows): nothing is destroyed.
#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
  ~KtCaptureSuprema();
#else
  ~KtCaptureSuprema() override;
#endif
  KtCaptureSuprema(const KtCaptureSuprema&) = delete;
  KtCaptureSuprema& operator=(const KtCaptureSuprema&) = delete;

  // KtCaptureBase.
#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
  // Slot 0 in the Microsoft layout (see KtCaptureBase.h): the destructor,
  // then the memory freed when bit 0 of `flags` is set. Returns the
  // interface's own address, as that compiler's destructor does.
  void* scalarDeletingDestructor(unsigned int flags) override;
#endif
  // The host's reserved value is not used.
  std::int32_t startCapture(const char* sensorId, StatusCallback statusCallback,
                            ImageCallback imageCallback, std::intptr_t reserved) override;
  std::int32_t stopCapture(const char* sensorId) override;
  std::int32_t initialize(StatusCallback statusCallback) override;
  std::int32_t finalize() override;
  const char* getPluginPrefix() override;
  std::int32_t getScannerId(const char* sensorId, const char** scannerId) override;
  // Declined by every sensor; a missing sensor still answers
  // CAP_ERR_NO_SUCH_SENSOR.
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
  // White-box tests reach the service through it (KtCaptureSupremaTesting.h).
  friend class KtCaptureSupremaTesting;

  KtCaptureSuprema() : service(nullptr) {}

  // Owned; set by create before the object is handed out, never changed
  // after. Read by every interface call (host threads, host callbacks);
  // the plug-in's own code never reads it.
  CaptureService* service;
};

}  // namespace kt

#endif  // KT_PLUGIN_KTCAPTURESUPREMA_H
