// sim_test_util.h - what the simulator's tests share beyond testing/: calls
// on another thread that a reset of the simulator releases, and the fixture
// that resets the simulator.
#ifndef KTSIM_TESTS_SIM_TEST_UTIL_H
#define KTSIM_TESTS_SIM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

#include "ktsim.h"
#include "testing/Deadline.h"
#include "testing/Files.h"
#include "testing/SimImages.h"
#include "testing/StderrCapture.h"
#include "testing/TempDir.h"
#include "ufs_api.h"

namespace ktsim_test {

using kt::test::readFile;
using kt::test::readImage;
using kt::test::StderrCapture;
using kt::test::TempDir;
using kt::test::writeFile;

// Generous: only a hang should ever reach it, also under sanitizers.
constexpr std::chrono::seconds kDeadline{20};

// Polls `condition` until it holds or kDeadline passes.
inline bool waitUntil(const std::function<bool()>& condition) {
  return kt::test::waitUntil(condition, kDeadline);
}

// Runs `call` on its own thread. If the test leaves while the call still
// blocks, the destructor resets the simulator, which releases every waiting
// capture, and aborts the process should even that not help: a test fails,
// it never hangs.
template <typename T>
class AsyncCall {
 public:
  explicit AsyncCall(std::function<T()> call) : future(std::async(std::launch::async, call)) {}
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;
  ~AsyncCall() {
    if (!future.valid() || done(std::chrono::seconds(0))) return;
    ktsim_reset();
    if (!done(kDeadline)) {
      std::fprintf(stderr, "ktsim test: a call on another thread never returned\n");
      std::abort();
    }
  }
  bool done(std::chrono::milliseconds wait) {
    return future.wait_for(wait) == std::future_status::ready;
  }
  // The result, once done() said so.
  T get() { return future.get(); }

 private:
  std::future<T> future;  // owned by the test's thread
};

inline std::unique_ptr<AsyncCall<int>> startCapture(KtSimHandle handle) {
  return std::make_unique<AsyncCall<int>>([handle] { return UFS_CaptureSingleImage(handle); });
}

inline bool waitForWaitingCaptures(int n) {
  return waitUntil([n] { return ktsim_waiting_captures() == n; });
}

// Every test starts and ends with a clean simulator.
class SimTest : public testing::Test {
 protected:
  void SetUp() override { ktsim_reset(); }
  void TearDown() override { ktsim_reset(); }
};

}  // namespace ktsim_test

#endif  // KTSIM_TESTS_SIM_TEST_UTIL_H
