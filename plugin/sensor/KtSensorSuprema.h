// KtSensorSuprema.h - one attached scanner and its capture loop.
//
// The monitor creates a sensor when its scanner arrives and destroys it when
// the scanner leaves or the service is finalized. While a capture runs, the
// sensor's own thread waits for a finger, reads the image and hands
// FINGER_DOWN, the image and FINGER_UP to the host callbacks given to
// startCapture, over and over, until the capture is stopped.
//
// Threads:
//   * startCapture, stopCapture, getScannerId and the unsupported operations
//     are called with the service lock held (the routing), from host threads
//     or from host callbacks on plug-in threads.
//   * The destructor runs on the monitor thread (scanner gone) or on the
//     thread that finalizes; never on the sensor's own capture thread.
//   * run executes on the capture thread only, takes no lock, and calls the
//     host's callbacks.
#ifndef KT_SENSOR_KTSENSORSUPREMA_H
#define KT_SENSOR_KTSENSORSUPREMA_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ktcapture/KtCaptureBase.h"
#include "platform/Pause.h"
#include "platform/Timings.h"
#include "scanner/SupremaInter.h"
#include "sensor/CallbackGate.h"
#include "thread/Runnable.h"
#include "thread/Thread.h"

namespace kt {

// Room for a sensor ID and its NUL: IDs have at most 10 characters.
constexpr std::size_t kSensorIdBufferSize = 16;

class KtSensorSuprema : public Runnable {
  KT_HEAP_OBJECT

 public:
  // Copies both strings; the scanner ID is cut at 39 characters.
  KtSensorSuprema(HUFScanner scannerHandle, const char* sensorId, const char* scannerId,
                  SupremaInter* binder);
  ~KtSensorSuprema() override;
  KtSensorSuprema(const KtSensorSuprema&) = delete;
  KtSensorSuprema& operator=(const KtSensorSuprema&) = delete;

  // CAP_OK once the capture thread runs; CAP_ERR_ALREADY_CAPTURING;
  // CAP_ERR_INIT_FAILED when no thread could be had.
  std::int32_t startCapture(StatusCallback statusCallback, ImageCallback imageCallback);
  // CAP_OK after the capture thread has ended; CAP_ERR_NOT_CAPTURING;
  // CAP_ERR_WRONG_THREAD on the sensor's own capture thread.
  std::int32_t stopCapture();
  // The gate that its calls of the host go through (nullptr: none); set
  // once, before the first startCapture, by the sensor's creator.
  void setCallbackGate(CallbackGate* gate) { callbackGate = gate; }
  // Points *out at scannerId; valid while the sensor exists.
  std::int32_t getScannerId(const char** out);
  std::int32_t unsupported() const { return CAP_ERR_NOT_SUPPORTED; }

  // The capture loop; on the capture thread only. Returns 0.
  int run() override;

  // Part of the lock protocol for calls made on capture threads
  // (service/CaptureThreadCalls.cpp). On the capture thread: sleeps up to
  // `ms`. While the capture runs, its stop ends the sleep early; once it is
  // being stopped, nothing does (the flag will not be set again while this
  // thread runs), so a caller that retries does not spin.
  void pauseOnCaptureThread(unsigned ms) {
    env()->pauseFor(pause, ms, capturing, !capturing.load());
  }
  const char* sensorIdForTesting() const { return sensorId; }
  HUFScanner scannerHandleForTesting() const { return scannerHandle; }

  // The sensor whose capture loop runs on the calling thread, or nullptr;
  // how the routing tells a capture thread (service/CaptureThreadCalls.cpp).
  static KtSensorSuprema* current();

 private:
  // Which of the loop's vendor calls the loaded library offers. A call the
  // binder cannot make returns 0 without writing anything, so the loop must
  // not read values from it. Fixed for a binder's life: asked once per run.
  struct VendorCalls {
    bool capture, size, read, poll;
  };
  // One cycle: wait for an image and deliver it. False when no image was
  // taken (the caller pauses before the next try).
  bool captureOne(const VendorCalls& calls);
  // Polls the SDK until the finger has left or the capture is stopped.
  void waitForFingerToLeave(bool canPoll);
  // Calls the host through callbackGate (when there is one).
  template <typename F>
  void callThroughGate(F& call);
  void sendStatus(std::int32_t event);
  void sendImage(std::int32_t width, std::int32_t height, const unsigned char* pixels,
                 std::int32_t resolution);
  void clearVendorBuffer();
  // The image buffer for `bytes` bytes (pixelBuffer, reallocated when the
  // size changes), or nullptr when it cannot be had.
  unsigned char* pixelBufferOf(std::size_t bytes);
  void releasePixelBuffer();
  // The first half of a stop: clears capturing, wakes the loop's pauses and
  // aborts the pending capture call. Not on this sensor's capture thread.
  void requestStop();

  // The running capture's thread; owned. Non-null exactly while capturing
  // (outside startCapture/stopCapture). Touched with the service lock held, or by the
  // destructor once no lookup can reach the sensor.
  Thread* thread;
  // Set by startCapture before the thread starts; constant while it runs.
  StatusCallback statusCallback;
  ImageCallback imageCallback;
  // Written by the controlling thread, read by the capture loop: atomic.
  std::atomic<bool> capturing;
  // Constant after construction.
  char scannerId[kScannerIdBufferSize];
  char sensorId[kSensorIdBufferSize];
  const HUFScanner scannerHandle;
  SupremaInter* const binder;  // not owned; outlives the sensor
  // Not owned; outlives the sensor. Set by the sensor's creator before the
  // first startCapture, read by the capture thread.
  CallbackGate* callbackGate;

  // Set by the capture thread while it is inside UFS_CaptureSingleImage;
  // a stopper re-sends the abort only while it holds.
  std::atomic<bool> inCaptureCall;
  // Set by the capture loop as its last act; the stopper waits for it
  // (re-sending the abort while the capture call is under way) before it
  // joins.
  std::atomic<bool> loopEnded;
  // Cut short by whoever clears `capturing` or sets `loopEnded`.
  Pause pause;
  // The capture loop's image buffer, kept from one image to the next while
  // the size stays the same (a fresh block per image costs the heap's
  // bookkeeping and, once it gives pages back, a page fault per page);
  // owned, released when the loop ends. Capture thread only.
  unsigned char* pixelBuffer;
  std::size_t pixelBufferBytes;
};

}  // namespace kt

#endif  // KT_SENSOR_KTSENSORSUPREMA_H
