// stuck_sdk_windows.cpp - a scanner SDK whose abort does nothing, as a DLL
// for kt-capture.exe's console-close test: one scanner, whose first capture
// gives an image at once; every later capture waits for a finger that never
// comes, and UFS_AbortCapturing does not end that wait, so a stop of that
// capture never returns.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "testing/StubSdk.h"

namespace {
constexpr int kFailure = -1;
constexpr int kSide = 64;
constexpr int kDpi = 500;
constexpr char kScannerId[] = "STUCK-000001";
int gScanner = 0;  // its handle is this object's address
std::atomic<int> gCaptures{0};
}  // namespace

struct StubBehaviour : stub::FailingSdk {
  static int Init() { return 0; }
  static int Uninit() { return 0; }
  static int GetScannerNumber(int* count) {
    if (count == nullptr) return kFailure;
    *count = 1;
    return 0;
  }
  static int GetScannerHandle(int index, void** handle) {
    if (index != 0 || handle == nullptr) return kFailure;
    *handle = &gScanner;
    return 0;
  }
  static int GetScannerID(void*, char* id) {
    if (id == nullptr) return kFailure;
    std::strcpy(id, kScannerId);
    return 0;
  }
  static int SetParameter(void*, int, void*) { return 0; }
  static int CaptureSingleImage(void*) {
    if (gCaptures.fetch_add(1) == 0) return 0;
    for (;;) Sleep(INFINITE);  // no finger, and no abort ends this
  }
  static int GetCaptureImageBuffer(void*, unsigned char* buffer) {
    if (buffer == nullptr) return kFailure;
    std::memset(buffer, 0x80, kSide * kSide);
    return 0;
  }
  static int ClearCaptureImageBuffer(void*) { return 0; }
  static int AbortCapturing(void*) { return 0; }
  static int GetCaptureImageBufferInfo(void*, int* width, int* height, int* dpi) {
    if (width == nullptr || height == nullptr || dpi == nullptr) return kFailure;
    *width = kSide;
    *height = kSide;
    *dpi = kDpi;
    return 0;
  }
  static int IsFingerOn(void*, int* on) {
    if (on == nullptr) return kFailure;
    *on = 0;
    return 0;
  }
};

#define KT_STUCK_EXPORT(Function, Name, Result, Parameters, Arguments) \
  extern "C" __declspec(dllexport) Result Function Parameters {        \
    return StubBehaviour::Name Arguments;                              \
  }
KT_VENDOR_API(KT_STUCK_EXPORT)
