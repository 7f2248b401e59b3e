#include "sensor/KtSensorSuprema.h"

#include <cstring>

#include "platform/ThreadLocal.h"

namespace kt {

namespace {

// The sensor whose capture loop runs on this thread.
// (A ThreadLocalPointer, not a thread_local: host threads ask too.)
ThreadLocalPointer gCurrentSensor;

// Vendor parameter sent once at every capture start, with the value 0.
constexpr int kCaptureParameter = 201;

// Copies at most size-1 characters and always terminates.
void copyBounded(char* to, std::size_t size, const char* from) {
  std::size_t n = 0;
  if (from != nullptr) {
    while (n + 1 < size && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
  }
  to[n] = '\0';
}

}  // namespace

KtSensorSuprema::KtSensorSuprema(HUFScanner scannerHandle, const char* sensorId,
                                 const char* scannerId, SupremaInter* binder)
    : thread(nullptr),
      statusCallback(nullptr),
      imageCallback(nullptr),
      capturing(false),
      scannerId(),
      sensorId(),
      scannerHandle(scannerHandle),
      binder(binder),
      callbackGate(nullptr),
      inCaptureCall(false),
      loopEnded(true),
      pixelBuffer(nullptr),
      pixelBufferBytes(0) {
  copyBounded(this->scannerId, sizeof this->scannerId, scannerId);
  copyBounded(this->sensorId, sizeof this->sensorId, sensorId);
}

KtSensorSuprema::~KtSensorSuprema() {
  if (thread != nullptr) stopCapture();
}

KtSensorSuprema* KtSensorSuprema::current() {
  return static_cast<KtSensorSuprema*>(gCurrentSensor.get());
}

std::int32_t KtSensorSuprema::startCapture(StatusCallback status, ImageCallback image) {
  if (thread != nullptr) return CAP_ERR_ALREADY_CAPTURING;
  statusCallback = status;
  imageCallback = image;
  Thread* newThread = new (std::nothrow) Thread(this);
  if (newThread == nullptr) return CAP_ERR_INIT_FAILED;
  thread = newThread;
  loopEnded.store(false);
  // Set before the thread starts, so that the new thread finds it set.
  capturing.store(true);
  if (thread->start()) return CAP_OK;
  capturing.store(false);
  loopEnded.store(true);
  delete thread;  // never started: nothing to join
  thread = nullptr;
  return CAP_ERR_INIT_FAILED;
}

void KtSensorSuprema::requestStop() {
  if (!capturing.load()) return;
  capturing.store(false);
  pause.wake();  // cuts a retry pause or a finger wait short
  binder->UFS_AbortCapturing(scannerHandle);
}

std::int32_t KtSensorSuprema::stopCapture() {
  if (thread == nullptr) return CAP_ERR_NOT_CAPTURING;
  if (!thread->isNotCurrentThread()) return CAP_ERR_WRONG_THREAD;
  requestStop();
  // The abort is sent again only while the capture thread is inside the
  // capture call, the one place where an abort can have been lost (it came
  // just before the call began to wait). While the thread is in a host
  // callback or anywhere else, the SDK is left alone.
  while (!loopEnded.load()) {
    env()->pauseFor(pause, kAbortRepeatMs, loopEnded, true);
    if (loopEnded.load()) break;
    if (inCaptureCall.load()) binder->UFS_AbortCapturing(scannerHandle);
  }
  thread->join();
  delete thread;
  thread = nullptr;
  return CAP_OK;
}

std::int32_t KtSensorSuprema::getScannerId(const char** out) {
  *out = scannerId;
  return CAP_OK;
}

int KtSensorSuprema::run() {
  gCurrentSensor.set(this);
  int value = 0;
  binder->UFS_SetParameter(scannerHandle, kCaptureParameter, &value);
  const VendorCalls calls{binder->isAvailable(SupremaInter::kCaptureSingleImage),
                          binder->isAvailable(SupremaInter::kGetCaptureImageBufferInfo),
                          binder->isAvailable(SupremaInter::kGetCaptureImageBuffer),
                          binder->isAvailable(SupremaInter::kIsFingerOn)};
  while (capturing.load()) {
    if (!captureOne(calls)) env()->pauseFor(pause, kRetryPauseMs, capturing, false);
  }
  gCurrentSensor.set(nullptr);
  releasePixelBuffer();
  // Last touch of the sensor's state from this thread apart from the wake:
  // the stopper joins this thread before it deletes anything.
  loopEnded.store(true);
  pause.wake();
  return 0;
}

bool KtSensorSuprema::captureOne(const VendorCalls& calls) {
  // Nothing is built from values that no vendor call wrote.
  if (!calls.capture) return false;
  // Marked before the call, so that a stopper whose abort came too early
  // sees the call under way and sends the abort again.
  inCaptureCall.store(true);
  const int captured = binder->UFS_CaptureSingleImage(scannerHandle);
  inCaptureCall.store(false);
  if (captured != 0) return false;

  int width = 0;
  int height = 0;
  int resolution = 0;
  const bool sized = calls.size && binder->UFS_GetCaptureImageBufferInfo(scannerHandle, &width,
                                                                         &height, &resolution) == 0;
  const std::int64_t bytes = static_cast<std::int64_t>(width) * height;
  if (!sized || width <= 0 || height <= 0 || bytes > kMaxImageBytes) {
    clearVendorBuffer();
    return false;
  }
  unsigned char* pixels = pixelBufferOf(static_cast<std::size_t>(bytes));
  if (pixels == nullptr) {
    clearVendorBuffer();
    return false;
  }
  // Cleared before every read: an SDK that writes less than it reported, or
  // nothing at all, must not hand the host what the heap held before (an
  // earlier fingerprint, for instance).
  std::memset(pixels, 0, static_cast<std::size_t>(bytes));
  const bool read = calls.read && binder->UFS_GetCaptureImageBuffer(scannerHandle, pixels) == 0;
  if (!read) {
    clearVendorBuffer();
    return false;
  }

  sendStatus(CAP_EVENT_FINGER_DOWN);
  sendImage(width, height, pixels, resolution);
  waitForFingerToLeave(calls.poll);
  // Sent however the wait ended: every FINGER_DOWN gets exactly one FINGER_UP.
  sendStatus(CAP_EVENT_FINGER_UP);
  clearVendorBuffer();
  return true;
}

unsigned char* KtSensorSuprema::pixelBufferOf(std::size_t bytes) {
  if (pixelBuffer != nullptr && pixelBufferBytes == bytes) return pixelBuffer;
  // Another size: the old block goes first, so that at most one is held.
  releasePixelBuffer();
  pixelBuffer = static_cast<unsigned char*>(allocateBytes(bytes));
  if (pixelBuffer != nullptr) pixelBufferBytes = bytes;
  return pixelBuffer;
}

void KtSensorSuprema::releasePixelBuffer() {
  releaseBytes(pixelBuffer);
  pixelBuffer = nullptr;
  pixelBufferBytes = 0;
}

void KtSensorSuprema::waitForFingerToLeave(bool canPoll) {
  if (!capturing.load()) return;
  if (!canPoll) {
    // Without the poll the finger counts as on until the capture is stopped;
    // block on the stop instead of spinning.
    while (capturing.load()) env()->pauseFor(pause, kNoFingerPollWaitMs, capturing, false);
    return;
  }
  // One poll per kFingerPollMicros at the most: an SDK that answers from a
  // cached state would otherwise be polled back to back and burn a core.
  // A vendor call slower than that sets the pace itself, with no pause.
  while (capturing.load()) {
    const std::uint64_t pollStart = env()->nowMicros();
    int fingerOn = 1;
    if (binder->UFS_IsFingerOn(scannerHandle, &fingerOn) != 0 || fingerOn == 0) return;
    if (!capturing.load()) return;
    const std::uint64_t spent = env()->nowMicros() - pollStart;
    if (spent < kFingerPollMicros) {
      // A stop (capturing cleared, then a wake) ends the pause at once.
      env()->pauseForMicros(pause, static_cast<std::uint32_t>(kFingerPollMicros - spent), capturing,
                            false);
    }
  }
}

void KtSensorSuprema::clearVendorBuffer() { binder->UFS_ClearCaptureImageBuffer(scannerHandle); }

void KtSensorSuprema::sendStatus(std::int32_t event) {
  if (statusCallback == nullptr) return;
  auto call = [&] { statusCallback(sensorId, event); };
  callThroughGate(call);
}

void KtSensorSuprema::sendImage(std::int32_t width, std::int32_t height,
                                const unsigned char* pixels, std::int32_t resolution) {
  if (imageCallback == nullptr) return;
  auto call = [&] { imageCallback(sensorId, width, height, pixels, resolution, resolution); };
  callThroughGate(call);
}

template <typename F>
void KtSensorSuprema::callThroughGate(F& call) {
  // A closed gate drops the call: the host's code may be gone.
  if (callbackGate == nullptr || callbackGate->enter()) {
    callGuarded(call);  // an exception from the host is dropped
  }
  if (callbackGate != nullptr) callbackGate->leave();
}

}  // namespace kt
