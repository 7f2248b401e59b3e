// A scanner SDK that stops kt-capture in the middle of a batch of events,
// for the test that a signal keeps what the tool had already taken: two
// scanners; B's first capture gives an image at once, and while kt-capture
// stops B's capture (its count of one reached) the SDK has A give an image
// and lift its finger, so that A's finger-down, image and finger-up wait
// together in the queue. Stopping A then sends the process SIGTERM, while
// A's finger-up is still to be handled in that batch. Every wait is bounded.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#define KT_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kFailure = -1;
constexpr int kSide = 32;
constexpr int kDpi = 500;
constexpr auto kMaxWait = std::chrono::seconds(10);

struct Scanner {
  const char* id;
  std::atomic<int> captures{0};
  std::atomic<bool> aborted{false};
  std::atomic<int> aborts{0};
};
Scanner gScanners[2] = {{"STOP-A-000001"}, {"STOP-B-000002"}};
Scanner& gA = gScanners[0];
Scanner& gB = gScanners[1];
std::atomic<bool> gStoppingB{false};  // B's first abort has begun
std::atomic<bool> gADone{false};      // A's first capture is over: down, image, up sent

template <typename Condition>
void waitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kMaxWait;
  while (!condition() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Scanner* scannerOf(void* handle) {
  for (Scanner& scanner : gScanners) {
    if (handle == &scanner) return &scanner;
  }
  return nullptr;
}
}  // namespace

KT_STUB_EXPORT int UFS_Init() { return 0; }
KT_STUB_EXPORT int UFS_Uninit() { return 0; }
KT_STUB_EXPORT int UFS_GetScannerNumber(int* count) {
  if (count == nullptr) return kFailure;
  *count = 2;
  return 0;
}
KT_STUB_EXPORT int UFS_GetScannerHandle(int index, void** handle) {
  if (index < 0 || index > 1 || handle == nullptr) return kFailure;
  *handle = &gScanners[index];
  return 0;
}
KT_STUB_EXPORT int UFS_GetScannerID(void* handle, char* id) {
  Scanner* scanner = scannerOf(handle);
  if (scanner == nullptr || id == nullptr) return kFailure;
  std::strcpy(id, scanner->id);
  return 0;
}
KT_STUB_EXPORT int UFS_SetParameter(void*, int, void*) { return 0; }
KT_STUB_EXPORT int UFS_CaptureSingleImage(void* handle) {
  Scanner* scanner = scannerOf(handle);
  if (scanner == nullptr) return kFailure;
  const int number = scanner->captures.fetch_add(1);
  if (scanner == &gB && number == 0) return 0;
  if (scanner == &gA && number == 0) {
    waitFor([] { return gStoppingB.load(); });
    return 0;
  }
  waitFor([scanner] { return scanner->aborted.load(); });
  return kFailure;
}
KT_STUB_EXPORT int UFS_GetCaptureImageBuffer(void*, unsigned char* buffer) {
  if (buffer == nullptr) return kFailure;
  std::memset(buffer, 0x80, kSide * kSide);
  return 0;
}
// Called after the finger-up of every capture that gave an image.
KT_STUB_EXPORT int UFS_ClearCaptureImageBuffer(void* handle) {
  if (handle == &gA && gA.captures.load() == 1) gADone.store(true);
  return 0;
}
KT_STUB_EXPORT int UFS_AbortCapturing(void* handle) {
  Scanner* scanner = scannerOf(handle);
  if (scanner == nullptr) return kFailure;
  scanner->aborted.store(true);
  const int number = scanner->aborts.fetch_add(1);
  if (scanner == &gB && number == 0) {
    gStoppingB.store(true);
    waitFor([] { return gADone.load(); });
  } else if (scanner == &gA && number == 0) {
    kill(getpid(), SIGTERM);
  }
  return 0;
}
KT_STUB_EXPORT int UFS_GetCaptureImageBufferInfo(void*, int* width, int* height, int* dpi) {
  if (width == nullptr || height == nullptr || dpi == nullptr) return kFailure;
  *width = kSide;
  *height = kSide;
  *dpi = kDpi;
  return 0;
}
// A's finger leaves at once; B's stays until its capture is stopped.
KT_STUB_EXPORT int UFS_IsFingerOn(void* handle, int* on) {
  if (on == nullptr) return kFailure;
  *on = handle == &gA ? 0 : 1;
  return 0;
}
