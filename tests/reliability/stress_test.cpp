// Stress: many host threads make random operations while a controller
// initialises and finalises the service (and replaces the service object),
// the simulated scanners come and go, fingers are placed and lifted, and the
// host's callbacks call back into the plug-in. HostChecker checks every
// callback and every result; a watchdog turns a hang into a failure.
//
// KT_STRESS_SECONDS sets the running time of each configuration (default 2).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ktsim.h"
#include "service/KtCaptureSuprema.h"
#include "testing/CoreProbe.h"
#include "testing/HostChecker.h"
#include "testing/NewService.h"
#include "testing/TestEnv.h"
#include "testing/Watchdog.h"

namespace kt {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHostThreads = 8;
constexpr std::size_t kMaxScanners = 4;

double stressSeconds() {
  const char* text = std::getenv("KT_STRESS_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 2.0;
  return seconds < 0.2 ? 0.2 : seconds;
}

// IDs that no scanner of this test can give: its sensor IDs are "Supr" and
// six digits.
const char* const kUnknownIds[] = {"",          "Sup",         "supr000001",    "SUPR000001",
                                   "Supr00001", "Supr0000011", "Supr00000\xff", "Supr 000001"};

// Lets the controller replace the service object while no host operation
// is in progress. Callbacks do not pass the gate: the object they call
// lives until every plug-in thread has ended.
class Gate {
 public:
  void enter() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !closed; });
    ++active;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    --active;
    changed.notify_all();
  }
  void close() {
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    changed.wait(lock, [&] { return active == 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = false;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int active = 0;
};

// The simulated scanners of the run.
class Rig {
 public:
  struct Scanner {
    KtSimHandle handle = nullptr;
    int width = 0, height = 0;  // the scanner's true image size
  };
  KtSimHandle pick(unsigned choice) { return pickScanner(choice).handle; }
  Scanner pickScanner(unsigned choice) {
    std::lock_guard<std::mutex> lock(mutex);
    return scanners.empty() ? Scanner() : scanners[choice % scanners.size()];
  }
  void churn(std::minstd_rand& rng) {
    std::lock_guard<std::mutex> lock(mutex);
    const unsigned dice = rng() % 100;
    if (!scanners.empty() && dice < 5) {
      ktsim_duplicate(scanners[rng() % scanners.size()].handle);
    } else if (scanners.size() < kMaxScanners && (scanners.empty() || dice < 55)) {
      char id[32];
      std::snprintf(id, sizeof id, "STRESS-%06d", ++attachCount);
      const int width = 16 + static_cast<int>(rng() % 3) * 4;
      KtSimHandle h = ktsim_attach(id, width, 16, 500);
      if (h != nullptr) scanners.push_back({h, width, 16});
    } else if (!scanners.empty()) {
      const std::size_t i = rng() % scanners.size();
      ktsim_detach(scanners[i].handle);
      scanners.erase(scanners.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  int attached() {
    std::lock_guard<std::mutex> lock(mutex);
    return attachCount;
  }

 private:
  std::mutex mutex;
  std::vector<Scanner> scanners;
  int attachCount = 0;
};

struct Config {
  const char* name;
  bool faults;  // the vendor SDK, thread starts and allocations fail now and then
};

void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

class Stress : public ::testing::TestWithParam<Config> {};

TEST_P(Stress, ConcurrentHostsCallbacksAndHotPlugKeepEveryInvariant) {
  const Config config = GetParam();
  const double seconds = stressSeconds();
  TestEnv env;
  env.pauseDivisor = 100;  // a monitor cycle of about 50 ms
  env.onThreadEnd = &HostChecker::threadEnded;
  ScopedEnv scoped(&env);
  ktsim_reset();
  ktsim_set_delay_us(KTSIM_UFS_IsFingerOn, 20);  // paces the finger-leave poll

  HostChecker& checker = HostChecker::get();
  KtCaptureSuprema* service = KtCaptureSuprema::create();
  ASSERT_NE(service, nullptr);
  checker.reset(service, coreProbe());
  checker.initFailuresInjected = config.faults;
  checker.monitorReentry = static_cast<int>(Reentry::kRandom);
  checker.captureReentry = static_cast<int>(Reentry::kRandom);
  checker.markShared("Supr");  // scanners whose ID could not be read

  std::atomic<bool> stop{false};
  std::atomic<long> operations{0};
  std::atomic<int> cycles{0}, objects{1};
  std::atomic<const char*> phase{"running"};
  Watchdog watchdog(std::chrono::seconds(static_cast<long>(seconds) + 90),
                    std::string("stress ") + config.name, [&] {
                      return "phase " + std::string(phase.load()) + ", " +
                             std::to_string(operations.load()) + " operations, " +
                             std::to_string(cycles.load()) + " cycles";
                    });
  Gate gate;
  Rig rig;

  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      std::minstd_rand rng(1000 + t);
      while (!stop.load()) {
        gate.enter();
        const unsigned dice = rng() % 100;
        const std::string known = checker.pluggedId(rng());
        const char* id = known.empty() ? "Supr000001" : known.c_str();
        const char* unknown = kUnknownIds[rng() % (sizeof kUnknownIds / sizeof *kUnknownIds)];
        const int callbacks = rng() % 10 < 7 ? 3 : static_cast<int>(rng() % 3);
        if (dice < 30) {
          checker.hostStart(id, callbacks, false);
        } else if (dice < 55) {
          checker.hostStop(id, false);
        } else if (dice < 65) {
          checker.hostScannerId(id, rng() % 10 == 0, false);
        } else if (dice < 78) {
          checker.hostUnsupported(7 + static_cast<int>(rng() % 15), id, rng(), rng(), false);
        } else if (dice < 90) {
          switch (rng() % 4) {
            case 0:
              checker.hostStart(unknown, callbacks, true);
              break;
            case 1:
              checker.hostStop(unknown, true);
              break;
            case 2:
              checker.hostScannerId(unknown, false, true);
              break;
            default:
              checker.hostUnsupported(7 + static_cast<int>(rng() % 15), unknown, rng(), 0, true);
          }
        } else if (dice < 95) {
          checker.nullArguments(rng() % 2 ? id : nullptr);
        } else {
          checker.checkPrefix();
        }
        gate.leave();
        ++operations;
      }
    });
  }

  std::thread simulator([&] {
    std::minstd_rand rng(7);
    while (!stop.load()) {
      rig.churn(rng);
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 12000));
    }
  });
  std::thread fingers([&] {
    std::minstd_rand rng(11);
    while (!stop.load()) {
      if (KtSimHandle h = rig.pick(rng())) ktsim_set_finger(h, static_cast<int>(rng() % 2));
      std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 1800));
    }
  });
  std::thread chaos([&] {
    if (!config.faults) return;
    // Transient failures only, and never of UFS_Uninit: every initialise
    // must still be matched by exactly one UFS_Uninit.
    const int entries[] = {KTSIM_UFS_Init,
                           KTSIM_UFS_GetScannerNumber,
                           KTSIM_UFS_GetScannerHandle,
                           KTSIM_UFS_GetScannerID,
                           KTSIM_UFS_SetParameter,
                           KTSIM_UFS_CaptureSingleImage,
                           KTSIM_UFS_GetCaptureImageBufferInfo,
                           KTSIM_UFS_GetCaptureImageBuffer,
                           KTSIM_UFS_IsFingerOn,
                           KTSIM_UFS_ClearCaptureImageBuffer,
                           KTSIM_UFS_AbortCapturing};
    // Sizes the simulator writes no image for: it writes by the size it
    // reports at the time of the read, so another positive size reported
    // between a capture's size query and its read would overrun the buffer.
    const int sizes[][2] = {{0, 16}, {16, -1}, {-3, 0}, {70000, 70000}, {INT_MAX, 3}};
    std::minstd_rand rng(13);
    while (!stop.load()) {
      const unsigned dice = rng() % 100;
      const int entry = entries[rng() % (sizeof entries / sizeof *entries)];
      if (dice < 45) {
        const long from = ktsim_calls(entry) + 1 + static_cast<long>(rng() % 5);
        if (rng() % 3 == 0) {
          ktsim_throw(entry, from, 1 + static_cast<long>(rng() % 3));
        } else {
          ktsim_fail(entry, from, 1 + static_cast<long>(rng() % 3), -50);
        }
      } else if (dice < 60) {
        env.failThreadStart = env.threadStarts + 1 + static_cast<int>(rng() % 4);
      } else if (dice < 75) {
        env.failAllocation = env.allocations + 1 + static_cast<long>(rng() % 8);
      } else if (dice < 85) {
        if (KtSimHandle h = rig.pick(rng())) {
          const auto& s = sizes[rng() % (sizeof sizes / sizeof *sizes)];
          ktsim_override_info(h, s[0], s[1], 500);
        }
      } else {
        const Rig::Scanner sc = rig.pickScanner(rng());
        if (sc.handle != nullptr) ktsim_override_info(sc.handle, sc.width, sc.height, 500);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 20));
    }
  });

  // The controller: the host calls initialize, finalize and the destructor
  // one at a time, from this thread only.
  std::thread controller([&] {
    std::minstd_rand rng(17);
    auto checkReleased = [&](const char* what) {
      checker.afterTeardown(what);
      if (env.threadsRunning != 0) {
        checker.violation("%d plug-in threads still run after %s", env.threadsRunning.load(), what);
      }
      if (ktsim_init_balance() != 0) {
        checker.violation("UFS_Init minus UFS_Uninit is %d after %s", ktsim_init_balance(), what);
      }
    };
    auto replace = [&] {
      gate.close();
      delete service;
      checkReleased("the destructor");
      service = newServiceRetrying(env);
      checker.setService(service);
      ++objects;
      gate.open();
    };
    bool initialized = false;
    while (!stop.load()) {
      phase = "initialize";
      checker.beforeInitialize();
      const std::int32_t r = service->initialize(&HostChecker::monitorStatus);
      if (config.faults) {
        checker.expect(r, {CAP_OK, CAP_ERR_INIT_FAILED}, "initialize");
      } else {
        checker.expect(r, {CAP_OK}, "initialize");
      }
      initialized = r == CAP_OK;
      if (!initialized) {
        checker.afterFailedInitialize();
        if (env.threadsRunning != 0) checker.violation("a failed initialize left threads running");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      checker.expect(service->initialize(&HostChecker::monitorStatus),
                     {CAP_ERR_ALREADY_INITIALIZED}, "a second initialize");
      phase = "initialized";
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 80));
      ++cycles;
      if (rng() % 8 == 0) {
        phase = "destroy while initialized";
        replace();
      } else {
        phase = "finalize";
        checker.expect(service->finalize(), {CAP_OK}, "finalize");
        checkReleased("finalize");
        checker.expect(service->finalize(), {CAP_ERR_NOT_INITIALIZED}, "a second finalize");
        if (rng() % 6 == 0) {
          phase = "destroy";
          replace();
        }
      }
      initialized = false;
      phase = "not initialized";
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
    }
  });

  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  phase = "stopping";
  for (std::thread& h : hosts) h.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  controller.join();
  simulator.join();
  fingers.join();
  chaos.join();
  phase = "teardown";
  env.failThreadStart = 0;
  env.failAllocation = 0;
  ktsim_clear_failures();
  delete service;
  checker.afterTeardown("the last destructor");
  checker.setService(nullptr);
  EXPECT_EQ(env.threadsRunning, 0);
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_EQ(ktsim_waiting_captures(), 0);
  EXPECT_EQ(checker.violations(), 0) << checker.firstViolation();
  // Each part of the run happened.
  EXPECT_GT(cycles.load(), 0);
  EXPECT_GT(checker.plugs.load(), 0);
  EXPECT_GT(checker.images.load(), 0);

  std::printf(
      "stress: %.0f ops/s over %.1f s (%s: %ld host operations on %d threads, %d "
      "initialize/finalize cycles, %d service objects, %d scanners attached, %ld plug events, "
      "%ld images, %ld calls back in from callbacks)\n",
      static_cast<double>(operations.load()) / elapsed, elapsed, config.name, operations.load(),
      kHostThreads, cycles.load(), objects.load(), rig.attached(), checker.plugs.load(),
      checker.images.load(), checker.reentries.load());
  std::fflush(stdout);
  ktsim_reset();
}

INSTANTIATE_TEST_SUITE_P(Reliability, Stress,
                         ::testing::Values(Config{"clean", false}, Config{"faults", true}),
                         [](const ::testing::TestParamInfo<Config>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace kt
