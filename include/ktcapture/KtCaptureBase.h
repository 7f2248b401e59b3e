// KtCaptureBase.h - the host-facing capture interface of the Suprema capture
// plug-in. A host compiled separately includes this header only.
//
// Loading (Linux; on Windows LoadLibraryW("KtCaptureSuprema.dll") and
// GetProcAddress, see docs/windows.md):
//   void* lib = dlopen("libKtCaptureSuprema.so", RTLD_NOW);
//   auto getList = (KtGetCapPluginsFn)dlsym(lib, "getCapPlugins");
//   KtCaptureBase* cap = getList()[0];   // NULL-terminated list, one plug-in
//
// Call order: initialize(statusCallback) -> CAP_EVENT_SENSOR_PLUG events name
// the sensors -> startCapture / stopCapture / getScannerId by sensor ID ->
// finalize(). initialize may be called again after finalize.
//
// Threads:
//   * Any host thread may call any operation. Per-sensor operations run one
//     at a time across all sensors (they share one service lock).
//   * CAP_EVENT_SENSOR_PLUG / CAP_EVENT_SENSOR_UNPLUG arrive on the plug-in's
//     monitor thread, through the callback given to initialize.
//   * CAP_EVENT_FINGER_DOWN, the image and CAP_EVENT_FINGER_UP arrive on the
//     sensor's own capture thread, through the callbacks given to
//     startCapture. Every FINGER_DOWN is followed by exactly one FINGER_UP.
//   * No callback is made while the calling plug-in thread holds the service
//     lock, so callbacks may call back into the interface:
//       - stopCapture of the callback's own sensor answers
//         CAP_ERR_WRONG_THREAD and the capture goes on;
//       - finalize from any plug-in thread answers CAP_ERR_WRONG_THREAD;
//       - a per-sensor operation made from a capture callback while a
//         stopCapture of that callback's own sensor, on another thread,
//         waits for it answers CAP_ERR_WRONG_THREAD at once (that stop holds
//         the lock and waits for this very thread);
//       - any other per-sensor operation made from a callback waits for the
//         lock, as a host thread's does, and then runs.
//   * finalize makes no callback on the calling thread and sends no unplug
//     event. While it waits, the plug-in's threads finish what is under way,
//     in this order: the monitor's last plug or unplug events; then, sensor
//     by sensor (the newest first), what its capture had under way when it
//     was stopped: the FINGER_UP of a capture with a finger on, or the whole
//     FINGER_DOWN, image and FINGER_UP of a capture whose call had just
//     succeeded. After it returns no callback is running or will be made.
//
// Lifetimes: strings and pixel buffers passed to a callback are valid only
// during that call; copy what you keep. getScannerId's string lives until the
// sensor is removed (after its CAP_EVENT_SENSOR_UNPLUG, or by finalize).
// getPluginPrefix's string lives as long as the plug-in object.
//
// The object is destroyed with `delete` through this interface (or with
// ktDeleteCapture, which works with every compiler); it is finalized first
// when initialized. From a host thread the destruction is complete when
// `delete` returns. From inside a callback `delete` returns at once and the
// destruction follows on a thread of the plug-in's own once the callback
// has returned. Either way no call may be made through the object after.
//
// The header needs no C++ standard library: a freestanding compiler has
// <stdint.h>, so hosts built without one (a Windows host with no C runtime)
// include it as it is.
#ifndef KT_CAPTURE_BASE_H
#define KT_CAPTURE_BASE_H

#include <stdint.h>

// Return codes: 0 is success, failures are negative.
enum : int32_t {
  CAP_OK = 0,
  CAP_ERR_LOAD_LIBRARY = -1,    // the vendor SDK library could not be loaded
  CAP_ERR_NO_SUCH_SENSOR = -4,  // no attached sensor has that sensor ID
  CAP_ERR_NOT_SUPPORTED = -6,   // the plug-in does not offer the operation
  CAP_ERR_ALREADY_INITIALIZED = -7,
  CAP_ERR_INIT_FAILED = -8,  // vendor SDK init failed, or a thread did not start
  CAP_ERR_NOT_INITIALIZED = -9,
  CAP_ERR_WRONG_THREAD = -10,  // the caller is a plug-in thread the call would wait for
  CAP_ERR_ALREADY_CAPTURING = -11,
  CAP_ERR_NOT_CAPTURING = -12,
};

// Event codes, the second argument of a StatusCallback.
enum : int32_t {
  CAP_EVENT_FINGER_UP = 10,      // the finger left, or the capture ended with it on
  CAP_EVENT_FINGER_DOWN = 11,    // a finger is on; its image follows at once
  CAP_EVENT_SENSOR_UNPLUG = 20,  // the sensor has gone (still addressable during the call)
  CAP_EVENT_SENSOR_PLUG = 21,    // a new sensor can be addressed by its sensor ID
};

extern "C" {
// Receives plug/unplug events (initialize) or finger events (startCapture).
typedef void (*StatusCallback)(const char* sensorId, int32_t event);
// Receives one image: width x height bytes, one byte per pixel, row by row.
typedef void (*ImageCallback)(const char* sensorId, int32_t width, int32_t height,
                              const unsigned char* pixels, int32_t xResolution,
                              int32_t yResolution);
}

// Windows hosts are usually built by Microsoft's compiler, whose C++ ABI
// puts one destructor in slot 0: the scalar deleting destructor, called with
// the object and a flags word (bit 0: free the memory too), returning the
// object's address. GNU compilers for Windows (MinGW g++, clang for
// *-windows-gnu) use the Itanium ABI and lay a virtual destructor out as two
// slots, which would move every operation by one. Built by them, the
// interface declares slot 0 as that Microsoft function instead, so the table
// is the same whoever compiles the plug-in or the host. A host built by
// those compilers cannot `delete` through the interface (the destructor is
// protected) and calls ktDeleteCapture.
#if defined(_WIN32) && !defined(_MSC_VER)
#define KT_CAPTURE_MS_DESTRUCTOR_SLOT 1
#else
#define KT_CAPTURE_MS_DESTRUCTOR_SLOT 0
#endif

// The capture interface. Slot order is fixed: the virtual destructor first,
// then the 21 operations below. The arguments of the unsupported operations
// are never read.
class KtCaptureBase {
 public:
#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
  // 0. Microsoft's scalar deleting destructor: destroys the object, frees
  //    its memory when bit 0 of `flags` is set, returns `this`.
  virtual void* scalarDeletingDestructor(unsigned int flags) = 0;

 protected:
  ~KtCaptureBase() {}

 public:
#else
  virtual ~KtCaptureBase() {}
#endif
  // 1. Starts capture on a sensor; the callbacks serve this capture only and
  //    may be NULL. `reserved` is accepted and not used.
  virtual int32_t startCapture(const char* sensorId, StatusCallback statusCallback,
                               ImageCallback imageCallback, intptr_t reserved) = 0;
  // 2. Stops capture on a sensor; returns once its capture thread has ended.
  virtual int32_t stopCapture(const char* sensorId) = 0;
  // 3. Loads the vendor SDK and starts watching for sensors.
  virtual int32_t initialize(StatusCallback statusCallback) = 0;
  // 4. Stops everything, destroys every sensor (no events) and releases the SDK.
  virtual int32_t finalize() = 0;
  // 5. "Supr": the start of every sensor ID. Never fails, takes no lock.
  virtual const char* getPluginPrefix() = 0;
  // 6. The vendor's scanner ID of a sensor; *scannerId is written on success only.
  virtual int32_t getScannerId(const char* sensorId, const char** scannerId) = 0;
  // 7-21. Not offered: CAP_ERR_NOT_SUPPORTED for an attached sensor,
  // CAP_ERR_NO_SUCH_SENSOR otherwise.
  virtual int32_t unsupportedOp07(const char* sensorId) = 0;
  virtual int32_t unsupportedOp08(const char* sensorId, uint8_t) = 0;
  virtual int32_t unsupportedOp09(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp10(const char* sensorId, uint8_t) = 0;
  virtual int32_t unsupportedOp11(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp12(const char* sensorId, uint8_t) = 0;
  virtual int32_t unsupportedOp13(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp14(const char* sensorId, int32_t) = 0;
  virtual int32_t unsupportedOp15(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp16(const char* sensorId, int32_t) = 0;
  virtual int32_t unsupportedOp17(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp18(const char* sensorId, uint8_t) = 0;
  virtual int32_t unsupportedOp19(const char* sensorId, intptr_t) = 0;
  virtual int32_t unsupportedOp20(const char* sensorId, uint8_t, uint8_t) = 0;
  virtual int32_t unsupportedOp21(const char* sensorId, intptr_t, intptr_t) = 0;
};

extern "C" {
// The two exported entry points. Both return the same NULL-terminated list.
// getCapPluginsEx answers with the plug-in only for (-1, -1) and for the
// scanner maker's USB pair (0x16D1, 0x0400); otherwise the list is empty.
typedef KtCaptureBase** (*KtGetCapPluginsFn)();
typedef KtCaptureBase** (*KtGetCapPluginsExFn)(int32_t vendorId, int32_t productId);
}

// Destroys the plug-in object, as `delete` through the interface does.
inline void ktDeleteCapture(KtCaptureBase* capture) {
#if KT_CAPTURE_MS_DESTRUCTOR_SLOT
  if (capture != 0) capture->scalarDeletingDestructor(1u);
#else
  delete capture;
#endif
}

#endif  // KT_CAPTURE_BASE_H
