// Fault injection: one scenario (initialise, capture an image through the
// plug-in, stop, finalise) run again and again with one fault armed:
//   * each vendor entry point failing, or throwing, on every call and on
//     its k-th call for k = 1, 2, ... until the scenario no longer reaches
//     a k-th call;
//   * the k-th allocation of the plug-in failing, once or from there on;
//   * each thread start failing (the monitor, the capture).
// After each run: the right codes, no thread left, every UFS_Init matched
// by one UFS_Uninit, the library closed, and one clean capture on the same
// service object. Leaks show under LeakSanitizer in the ASan build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "ktsim.h"
#include "service/KtCaptureSupremaTesting.h"
#include "testing/CoreProbe.h"
#include "testing/Deadline.h"
#include "testing/HostChecker.h"
#include "testing/TestEnv.h"
#include "testing/Watchdog.h"
#include "tests/ServiceFixture.h"

namespace kt {
namespace test {
namespace {

using std::chrono::milliseconds;

// A wait that ends as soon as what it waits for happens may be long; one
// whose end is expected to come by the deadline is short.
constexpr milliseconds kLongWait{10000};
constexpr milliseconds kShortWait{300};
// More calls than one scenario makes of any entry point.
constexpr long kMaxCall = 64;
constexpr int kInjectedCode = -77;

struct Outcome {
  std::int32_t init = 1;        // initialize's result
  std::int32_t firstStart = 1;  // the first startCapture's result; 1 when none was made
  std::string plugId;           // the sensor ID plugged; "" when none
  bool imaged = false;          // an image reached the host
};

class Faults : public ServiceOnTestEnv {
 protected:
  HostChecker& checker = HostChecker::get();
  KtSimHandle scanner = nullptr;
  long injected = 0, survived = 0;
  std::unique_ptr<Watchdog> watchdog;

  void SetUp() override {
    watchdog = std::make_unique<Watchdog>(
        std::chrono::seconds(240), ::testing::UnitTest::GetInstance()->current_test_info()->name(),
        [this] { return std::to_string(injected) + " faults injected so far"; });
    ServiceOnTestEnv::SetUp();
    if (HasFatalFailure()) return;
    checker.reset(service, coreProbe());
    env.onThreadEnd = &HostChecker::threadEnded;
    checker.monitorReentry = static_cast<int>(Reentry::kNone);
    checker.captureReentry = static_cast<int>(Reentry::kNone);
  }
  void TearDown() override {
    deleteService();
    checker.afterTeardown("the destructor");
    checker.setService(nullptr);
    checker.liftFingerOnImage = nullptr;
    checker.initFailuresInjected = false;
    EXPECT_EQ(checker.violations(), 0) << checker.firstViolation();
    std::printf("faults injected: %ld survived: %ld (%s)\n", injected, survived,
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::fflush(stdout);
    ktsim_reset();
    watchdog.reset();
  }

  // Failed checks so far in this test.
  static int failures() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
      if (result->GetTestPartResult(i).failed()) ++n;
    }
    return n;
  }

  // A fresh simulator with one scanner, no failures armed anywhere.
  void freshRig() {
    env.failThreadStart = 0;
    env.failAllocation = 0;
    env.failAllAfter = false;
    env.failedAllocations = 0;
    ktsim_reset();
    scanner = ktsim_attach("FAULT-000001", 16, 16, 500);
    ASSERT_NE(scanner, nullptr);
    checker.liftFingerOnImage = scanner;  // one finger-leave poll per image
  }

  // The scenario. Waits for the plug event up to `plugWait` and for an
  // image up to `imageWait`; starts the capture again when it stopped (a
  // spurious unplug) or could not start. When a plug (an image) is not
  // expected, `plugSettled` (`imageSettled`) may say when it would have come
  // by now; the wait then ends there, and failing to get there fails the
  // test, so that a missing plug or image is never an untested one.
  Outcome run(milliseconds plugWait, milliseconds imageWait,
              const std::function<bool()>& plugSettled = nullptr,
              const std::function<bool()>& imageSettled = nullptr) {
    Outcome o;
    const long plugsBefore = checker.plugs.load();
    checker.beforeInitialize();
    o.init = service->initialize(&HostChecker::monitorStatus);
    if (o.init != CAP_OK) {
      checker.afterFailedInitialize();
      EXPECT_EQ(service->finalize(), CAP_ERR_NOT_INITIALIZED);
      return o;
    }
    waitUntil([&] { return checker.plugs.load() > plugsBefore || (plugSettled && plugSettled()); },
              plugWait);
    if (checker.plugs.load() > plugsBefore) o.plugId = checker.lastPlugged();
    if (o.plugId.empty() && plugSettled && !plugSettled()) {
      ADD_FAILURE() << "no plug event, and the fault was not met often enough to tell";
    }
    const long imagesBefore = checker.images.load();
    const auto end = std::chrono::steady_clock::now() + imageWait;
    while (checker.images.load() == imagesBefore && std::chrono::steady_clock::now() < end &&
           !(imageSettled && imageSettled())) {
      const std::string id = checker.pluggedId();
      if (id.empty()) {
        std::this_thread::sleep_for(milliseconds(1));
        continue;
      }
      const std::int32_t r = checker.hostStart(id.c_str(), 3, false);
      if (o.firstStart == 1) o.firstStart = r;
      if (r == CAP_OK || r == CAP_ERR_ALREADY_CAPTURING) {
        ktsim_set_finger(scanner, 1);
        waitUntil([&] { return checker.images.load() > imagesBefore; }, milliseconds(20));
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
    o.imaged = checker.images.load() > imagesBefore;
    if (!o.imaged && imageSettled && !imageSettled()) {
      ADD_FAILURE() << "no image, and the fault was not met often enough to tell";
    }
    // A capture call waits for a finger or an abort; when the aborts fail,
    // placing the finger now and then releases it, as the hardware would.
    std::atomic<bool> done{false};
    std::thread releaser([&] {
      for (int tick = 1; !done.load(); ++tick) {
        std::this_thread::sleep_for(milliseconds(1));
        if (tick % 50 == 0 && !done.load()) ktsim_set_finger(scanner, 1);
      }
    });
    const std::string id = checker.pluggedId();
    if (!id.empty()) checker.hostStop(id.c_str(), false);
    EXPECT_EQ(service->finalize(), CAP_OK);
    checker.afterTeardown("finalize");
    done = true;
    releaser.join();
    return o;
  }

  // The checks after every run: nothing left behind.
  void expectReleased(bool uninitFailed) {
    EXPECT_EQ(env.threadsRunning, 0);
    EXPECT_EQ(ktsim_waiting_captures(), 0);
    EXPECT_FALSE(KtCaptureSupremaTesting::isInitialized(*service));
    EXPECT_EQ(env.opens, env.closes);
    // Every UFS_Init that succeeded is matched by exactly one UFS_Uninit; a
    // failed UFS_Uninit does not count down in the simulator.
    EXPECT_LE(ktsim_calls(KTSIM_UFS_Uninit), ktsim_calls(KTSIM_UFS_Init));
    EXPECT_EQ(ktsim_init_balance(), uninitFailed ? 1 : 0);
    EXPECT_EQ(checker.violations(), 0) << checker.firstViolation();
  }

  // After a fault: the same service is initialised again and captures.
  void expectRecovers() {
    freshRig();
    const Outcome o = run(kLongWait, kLongWait);
    EXPECT_EQ(o.init, CAP_OK);
    EXPECT_EQ(o.plugId, "Supr000001");
    EXPECT_TRUE(o.imaged);
    expectReleased(false);
  }

  // Runs `body` (the faulty scenario and its own checks; it returns whether
  // the armed fault was hit), then checks the recovery. Books the fault as
  // injected when it was hit, and as survived when every check held.
  template <typename Body>
  bool inject(const std::string& what, Body body) {
    SCOPED_TRACE(what);
    const int before = failures();
    const bool hit = body();
    expectRecovers();
    if (hit) {
      ++injected;
      if (failures() == before) ++survived;
    }
    return hit;
  }
};

// ---------------------------------------------------------------------------
// Vendor entry points

struct EntryCase {
  int entry;
  // With the entry point failing on every call:
  bool plugs;   // the scanner is still reported
  bool images;  // an image still reaches the host
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << ktsim_entry_name(c.entry); }

const EntryCase kEntryCases[] = {
    {KTSIM_UFS_Init, false, false},
    {KTSIM_UFS_Uninit, true, true},
    {KTSIM_UFS_GetScannerNumber, false, false},
    {KTSIM_UFS_AbortCapturing, true, true},
    {KTSIM_UFS_CaptureSingleImage, true, false},
    {KTSIM_UFS_ClearCaptureImageBuffer, true, true},
    {KTSIM_UFS_GetScannerHandle, false, false},
    {KTSIM_UFS_GetScannerID, true, true},
    {KTSIM_UFS_GetCaptureImageBuffer, true, false},
    {KTSIM_UFS_IsFingerOn, true, true},
    {KTSIM_UFS_SetParameter, true, true},
    {KTSIM_UFS_GetCaptureImageBufferInfo, true, false},
};

// An entry point, and whether it throws (true) or fails with a code.
using VendorCase = std::tuple<EntryCase, bool>;

class VendorFaults : public Faults, public ::testing::WithParamInterface<VendorCase> {
 protected:
  // Arms the fault: failing (or throwing) from call `from` on, `count` calls.
  void arm(int entry, bool raise, long from, long count) {
    if (raise) {
      ktsim_throw(entry, from, count);
    } else {
      ktsim_fail(entry, from, count, kInjectedCode);
    }
  }

  // The sensor ID the scanner is reported under: without its scanner ID,
  // just the prefix.
  static std::string expectedId(bool idLost) { return idLost ? "Supr" : "Supr000001"; }
};

TEST_P(VendorFaults, EveryCallFailingOrThrowing) {
  const EntryCase c = std::get<0>(GetParam());
  const bool raise = std::get<1>(GetParam());
  const char* name = ktsim_entry_name(c.entry);
  inject(std::string(name) + (raise ? " always throws" : " always fails"), [&] {
    freshRig();
    arm(c.entry, raise, 1, -1);
    // What the fault keeps from coming would have come once the entry
    // point has failed three times (three monitor passes, three tries of
    // the capture).
    const std::function<bool()> metThrice = [&] { return ktsim_calls(c.entry) >= 3; };
    const std::function<bool()> none;
    const Outcome o =
        run(kLongWait, kLongWait, c.plugs ? none : metThrice, c.images ? none : metThrice);
    if (c.entry == KTSIM_UFS_Init) {
      EXPECT_EQ(o.init, CAP_ERR_INIT_FAILED);
      EXPECT_EQ(ktsim_calls(KTSIM_UFS_Uninit), 0);
    } else {
      EXPECT_EQ(o.init, CAP_OK);
      EXPECT_EQ(o.plugId, c.plugs ? expectedId(c.entry == KTSIM_UFS_GetScannerID) : "");
      EXPECT_EQ(o.imaged, c.images);
      if (c.plugs) {
        EXPECT_EQ(o.firstStart, CAP_OK);
      }
    }
    expectReleased(c.entry == KTSIM_UFS_Uninit);
    return ktsim_calls(c.entry) > 0;
  });
}

TEST_P(VendorFaults, TheKthCallFailingOrThrowing) {
  const EntryCase c = std::get<0>(GetParam());
  const bool raise = std::get<1>(GetParam());
  const char* name = ktsim_entry_name(c.entry);
  long k = 1;
  for (; k <= kMaxCall; ++k) {
    const bool reached = inject(
        std::string(name) + (raise ? " throws" : " fails") + " at call " + std::to_string(k), [&] {
          freshRig();
          arm(c.entry, raise, k, 1);
          // One failed call is retried or passed over: the scenario
          // still captures, except when UFS_Init is the one.
          const Outcome o = run(kLongWait, kLongWait);
          const bool hit = ktsim_calls(c.entry) >= k;
          if (c.entry == KTSIM_UFS_Init && hit) {
            EXPECT_EQ(o.init, CAP_ERR_INIT_FAILED);
          } else {
            EXPECT_EQ(o.init, CAP_OK);
            EXPECT_EQ(o.plugId, expectedId(c.entry == KTSIM_UFS_GetScannerID && hit));
            EXPECT_TRUE(o.imaged);
          }
          expectReleased(c.entry == KTSIM_UFS_Uninit && hit);
          return hit;
        });
    if (!reached) break;  // the scenario no longer makes a k-th call
  }
  EXPECT_LE(k, kMaxCall) << name << ": the scenario kept making calls";
}

INSTANTIATE_TEST_SUITE_P(Reliability, VendorFaults,
                         ::testing::Combine(::testing::ValuesIn(kEntryCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<VendorCase>& info) {
                           return std::string(ktsim_entry_name(std::get<0>(info.param).entry)) +
                                  (std::get<1>(info.param) ? "_throws" : "_fails");
                         });

// ---------------------------------------------------------------------------
// Allocations and thread starts

TEST_F(Faults, TheKthAllocationFailingOnceOrFromThereOn) {
  checker.initFailuresInjected = true;
  for (bool persistent : {false, true}) {
    for (long k = 1; k <= kMaxCall; ++k) {
      const bool hit =
          inject(std::string(persistent ? "allocations fail from number " : "allocation fails: ") +
                     std::to_string(k),
                 [&] {
                   freshRig();
                   env.failAllAfter = persistent;
                   env.failAllocation = env.allocations + k;
                   const Outcome o = run(persistent ? kShortWait : kLongWait,
                                         persistent ? kShortWait : kLongWait);
                   env.failAllocation = 0;
                   const long failed = env.failedAllocations.load();
                   if (failed == 0) {
                     EXPECT_EQ(o.init, CAP_OK);
                     EXPECT_TRUE(o.imaged);
                   } else if (o.init != CAP_OK) {
                     EXPECT_EQ(o.init, CAP_ERR_INIT_FAILED);
                   } else if (!persistent) {
                     // A sensor or entry comes a pass later, a thread or an image
                     // buffer at the next try.
                     EXPECT_TRUE(o.imaged);
                   }
                   expectReleased(false);
                   return failed > 0;
                 });
      if (!hit) break;  // the scenario no longer makes a k-th allocation
      EXPECT_LT(k, kMaxCall) << "the scenario kept allocating";
    }
  }
}

TEST_F(Faults, EachThreadStartFailing) {
  checker.initFailuresInjected = true;
  for (int n = 1;; ++n) {
    const bool reached = inject("thread start " + std::to_string(n) + " fails", [&] {
      freshRig();
      const int target = env.threadStarts + n;
      env.failThreadStart = target;
      const Outcome o = run(kLongWait, kLongWait);
      const bool hit = env.threadStarts >= target;
      if (n == 1) {
        EXPECT_EQ(o.init, CAP_ERR_INIT_FAILED);  // the monitor
        EXPECT_EQ(ktsim_calls(KTSIM_UFS_Uninit), 1);
      } else if (n == 2) {
        EXPECT_EQ(o.init, CAP_OK);
        EXPECT_EQ(o.firstStart, CAP_ERR_INIT_FAILED);  // the capture
        EXPECT_TRUE(o.imaged);                         // started again
      }
      expectReleased(false);
      return hit;
    });
    if (!reached) break;
    ASSERT_LE(n, 3) << "the scenario starts more threads than a monitor and a capture";
  }
}

}  // namespace
}  // namespace test
}  // namespace kt
