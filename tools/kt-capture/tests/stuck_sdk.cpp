// A scanner SDK whose abort does nothing, for the tests of kt-capture's
// second signal (Linux) and of a console closed during a stop that cannot
// end (Windows, built as UFScannerC.dll): one scanner, whose first capture
// gives an image at once; every later capture waits for a finger that never
// comes, and UFS_AbortCapturing does not end that wait. A stop of that
// capture never returns.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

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
    // No finger, and no abort ends this.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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

KT_STUB_EXPORTS()
