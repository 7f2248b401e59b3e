// sim_test_util.h - helpers for the simulator's tests: calls on another
// thread with deadlines, polling with a deadline, stderr capture.
#ifndef KTSIM_TESTS_SIM_TEST_UTIL_H
#define KTSIM_TESTS_SIM_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ktsim.h"
#include "ufs_api.h"

namespace ktsim_test {

// Generous: only a hang should ever reach it, also under sanitizers.
constexpr std::chrono::seconds kDeadline{20};

// Runs `call` on its own thread. If the test leaves while the call still
// blocks, the destructor resets the simulator, which releases every waiting
// capture, and aborts the process should even that not help: a test fails,
// it never hangs.
template <typename T>
class AsyncCall {
 public:
  explicit AsyncCall(std::function<T()> call) : future_(std::async(std::launch::async, call)) {}
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;
  ~AsyncCall() {
    if (!future_.valid() || Done(std::chrono::seconds(0))) return;
    ktsim_reset();
    if (!Done(kDeadline)) {
      std::fprintf(stderr, "ktsim test: a call on another thread never returned\n");
      std::abort();
    }
  }
  bool Done(std::chrono::milliseconds wait) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  // The result, once Done() said so.
  T Get() { return future_.get(); }

 private:
  std::future<T> future_;
};

inline std::unique_ptr<AsyncCall<int>> StartCapture(KtSimHandle handle) {
  return std::make_unique<AsyncCall<int>>([handle] { return UFS_CaptureSingleImage(handle); });
}

// Polls `condition` until it holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool WaitForWaitingCaptures(int n) {
  return WaitUntil([n] { return ktsim_waiting_captures() == n; });
}

// Collects what is written to file descriptor 2 between construction and
// Finish().
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { Finish(); }
  std::string Finish() {
    if (file_ == nullptr) return text_;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::rewind(file_);
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text_.append(chunk, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Every test starts and ends with a clean simulator.
class SimTest : public testing::Test {
 protected:
  void SetUp() override { ktsim_reset(); }
  void TearDown() override { ktsim_reset(); }
};

// The captured image of a scanner, read the way the plug-in reads it.
inline std::vector<unsigned char> ReadImage(KtSimHandle handle, int* width = nullptr,
                                            int* height = nullptr) {
  int w = 0, h = 0, res = 0;
  if (UFS_GetCaptureImageBufferInfo(handle, &w, &h, &res) != 0 || w <= 0 || h <= 0) return {};
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
  if (UFS_GetCaptureImageBuffer(handle, pixels.data()) != 0) return {};
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

}  // namespace ktsim_test

#endif  // KTSIM_TESTS_SIM_TEST_UTIL_H
