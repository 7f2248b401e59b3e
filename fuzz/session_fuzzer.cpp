// session_fuzzer.cpp - one fuzz input is one host session against the
// plug-in and the simulated scanner SDK.
//
// The input decodes into a sequence of steps: host operations (initialize,
// finalize, start/stop/getScannerId/the unsupported operations on known,
// unknown, random or NULL sensor IDs, NULL out-arguments, replacing the
// service object), simulator events (scanners attached, detached and
// reported twice, fingers placed and lifted, automatic fingers, fed images,
// odd image sizes), injected faults (a vendor entry point failing or
// throwing from its k-th call, a missing entry point, a failing thread
// start, allocation or library open) and what the host's callbacks do when
// they are called (call back into the plug-in). HostChecker checks every
// callback and result; the session checks its model of the service after
// every step; every session ends with finalize and the destruction of the
// service. A violation aborts, which libFuzzer reports as a crash.
//
// Every value is read as one byte from the end of the input
// (FuzzedDataProvider::ConsumeIntegral<uint8_t>), so an input is the
// reversed sequence of its bytes; fuzz/make_seeds.py writes seeds that way.
// The step codes below and that script must agree.
//
// Over 500 lines, kept whole: the decoder of steps, the model of the service
// it checks after every step and the steps themselves change together.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ktsim.h"
#include "service/KtCaptureSupremaTesting.h"
#include "testing/CoreProbe.h"
#include "testing/FastEnv.h"
#include "testing/HostChecker.h"
#include "testing/NewService.h"
#include "testing/SensorId.h"
#include "testing/TestEnv.h"

namespace {

using kt::KtCaptureSuprema;
using kt::test::FastEnv;
using kt::test::HostChecker;
using kt::test::Reentry;
using kt::test::TestEnv;

// Waits until `done` holds, polling every few microseconds; false on the
// deadline.
template <typename Done>
bool waitBriefly(Done done, std::chrono::microseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

enum Step : std::uint8_t {
  kInitialize,
  kFinalize,
  kStart,
  kStop,
  kScannerId,
  kUnsupported,
  kAttach,
  kDetach,
  kFinger,
  kFail,
  kOverrideInfo,
  kWaitPasses,
  kWaitImage,
  kDuplicate,
  kEnvFault,
  kAuto,
  kReentry,
  kPrefix,
  kClearFailures,
  kSleep,
  kNullArguments,
  kFeedImage,
  kRecreate,
  kStepCount
};

constexpr int kMaxSteps = 64;

const char* const kStepNames[kStepCount] = {
    "initialize",     "finalize",  "start",          "stop",       "scanner_id",    "unsupported",
    "attach",         "detach",    "finger",         "fail",       "override_info", "wait_passes",
    "wait_image",     "duplicate", "env_fault",      "auto",       "reentry",       "prefix",
    "clear_failures", "sleep",     "null_arguments", "feed_image", "recreate"};

// KT_FUZZ_TRACE=1 prints every step as it is decoded, to see what an input does.
const bool kTrace = std::getenv("KT_FUZZ_TRACE") != nullptr;

// Scanner IDs to attach: two share their last six characters (one sensor
// ID for two scanners), one is empty, one is longer than the SDK's buffer.
const char* const kScannerIds[] = {"SCANNER-000001",
                                   "OTHER-000001",
                                   "XYZ",
                                   "",
                                   "ABCDEFGHIJ",
                                   "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ",
                                   "SFR300-000002"};
constexpr unsigned kScannerIdCount = sizeof kScannerIds / sizeof *kScannerIds;

// Sensor IDs that may or may not name a sensor.
const char* const kOtherIds[] = {"",          "Supr",        "supr000001", "SUPR000001",
                                 "Supr00000", "Supr0000011", "SuprXYZ ",   "Supr000001\n"};
constexpr unsigned kOtherIdCount = sizeof kOtherIds / sizeof *kOtherIds;

// What UFS_GetCaptureImageBufferInfo may be made to report: sizes that are
// not positive, that overflow, that pass 256 MiB, and small odd ones.
const int kSizes[][3] = {{0, 16, 500},        {16, 0, 500},        {-1, -1, 500},     {-5, 7, 500},
                         {70000, 70000, 500}, {16384, 16385, 500}, {INT_MAX, 2, 500}, {1, 1, 500},
                         {2, 3, 0},           {64, 48, -1},        {640, 480, 1000}};
constexpr unsigned kSizeCount = sizeof kSizes / sizeof *kSizes;

struct Scanner {
  KtSimHandle handle;
  std::string scannerId;
};

class Session {
 public:
  Session(const std::uint8_t* data, std::size_t size) : in(data, size) {}

  void run() {
    ktsim_reset();
    env.onThreadEnd = &HostChecker::threadEnded;
    kt::test::ScopedEnv scoped(&env);
    service = KtCaptureSuprema::create();
    if (service == nullptr) return;
    checker.reset(service, kt::test::coreProbe());
    checker.abortOnViolation = true;
    checker.initFailuresInjected = false;
    checker.monitorReentry = static_cast<int>(Reentry::kNone);
    checker.captureReentry = static_cast<int>(Reentry::kNone);
    checker.liftFingerOnImage = nullptr;
    checker.markShared("Supr");

    const auto begin = std::chrono::steady_clock::now();
    for (int steps = 0; steps < kMaxSteps && in.remaining_bytes() > 0; ++steps) {
      const Step s = static_cast<Step>(pick(kStepCount));
      if (kTrace) {
        std::fprintf(
            stderr, "%8.3f ms  step %d: %s\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count(),
            steps, kStepNames[s]);
      }
      step(s);
      checkModel();
    }
    if (kTrace) {
      std::fprintf(stderr, "end: %ld plug events, %ld images, %ld calls back in\n",
                   checker.plugs.load(), checker.images.load(), checker.reentries.load());
    }

    // Every session ends with finalize; faults no longer apply.
    ktsim_clear_failures();
    env.failThreadStart = 0;
    env.failAllocation = 0;
    if (initialized) {
      checker.expect(service->finalize(), {CAP_OK}, "the last finalize");
      afterTeardown("the last finalize");
    }
    delete service;
    afterTeardown("the destructor");
    checker.setService(nullptr);
    ktsim_reset();
  }

 private:
  std::uint8_t byte() { return in.ConsumeIntegral<std::uint8_t>(); }
  unsigned pick(unsigned n) { return byte() % n; }

  void step(Step s) {
    switch (s) {
      case kInitialize: {
        const bool withCallback = pick(2) != 0;
        const bool was = initialized;
        if (!was) checker.beforeInitialize(withCallback);
        const std::int32_t r =
            service->initialize(withCallback ? &HostChecker::monitorStatus : nullptr);
        if (was) {
          checker.expect(r, {CAP_ERR_ALREADY_INITIALIZED}, "initialize when initialized");
        } else if (env.failOpen) {
          checker.expect(
              r, {CAP_ERR_LOAD_LIBRARY, initMayFail ? CAP_ERR_INIT_FAILED : CAP_ERR_LOAD_LIBRARY},
              "initialize without a library");
        } else if (initMayFail) {
          checker.expect(r, {CAP_OK, CAP_ERR_INIT_FAILED}, "initialize");
        } else {
          checker.expect(r, {CAP_OK}, "initialize");
        }
        if (!was) {
          initialized = r == CAP_OK;
          if (!initialized) {
            checker.afterFailedInitialize();
            expectReleased("a failed initialize");
          }
        }
        break;
      }
      case kFinalize: {
        const std::int32_t r = service->finalize();
        if (initialized) {
          checker.expect(r, {CAP_OK}, "finalize");
          afterTeardown("finalize");
        } else {
          checker.expect(r, {CAP_ERR_NOT_INITIALIZED}, "finalize when not initialized");
        }
        initialized = false;
        break;
      }
      case kStart: {
        bool absent;
        const std::string* id = sensorId(&absent);
        checker.hostStart(id ? id->c_str() : nullptr, static_cast<int>(pick(4)), absent);
        break;
      }
      case kStop: {
        bool absent;
        const std::string* id = sensorId(&absent);
        checker.hostStop(id ? id->c_str() : nullptr, absent);
        break;
      }
      case kScannerId: {
        bool absent;
        const std::string* id = sensorId(&absent);
        checker.hostScannerId(id ? id->c_str() : nullptr, pick(4) == 0, absent);
        break;
      }
      case kUnsupported: {
        const int slot = 7 + static_cast<int>(pick(15));
        bool absent;
        const std::string* id = sensorId(&absent);
        const std::uint64_t a = byte(), b = byte();
        checker.hostUnsupported(slot, id ? id->c_str() : nullptr, a * 0x0101010101010101u, b << 56,
                                absent);
        break;
      }
      case kAttach: {
        const unsigned choice = pick(kScannerIdCount + 1);
        std::string scannerId;
        if (choice < kScannerIdCount) {
          scannerId = kScannerIds[choice];
        } else {
          for (unsigned n = pick(16); n > 0; --n) {
            const char c = static_cast<char>(byte());
            scannerId += c == '\0' ? '0' : c;
          }
        }
        const int width = 1 + static_cast<int>(pick(48));
        const int height = 1 + static_cast<int>(pick(48));
        const int resolution = 100 + static_cast<int>(byte()) * 4;
        // The sensor ID of a scanner ID cut to the SDK's 39 characters;
        // shared before the monitor can see the scanner.
        const std::string id = kt::test::sensorIdOf(scannerId.substr(0, 39));
        if (!possibleIds.insert(id).second) checker.markShared(id);
        KtSimHandle h = ktsim_attach(scannerId.c_str(), width, height, resolution);
        if (h != nullptr) scanners.push_back({h, scannerId});
        break;
      }
      case kDetach:
        if (Scanner* sc = scanner()) {
          ktsim_detach(sc->handle);
          scanners.erase(scanners.begin() + (sc - scanners.data()));
        }
        break;
      case kFinger:
        if (Scanner* sc = scanner()) ktsim_set_finger(sc->handle, static_cast<int>(pick(2)));
        break;
      case kFail: {
        const int entry = static_cast<int>(pick(KTSIM_ENTRY_COUNT));
        const unsigned mode = pick(4);
        const long from = ktsim_calls(entry) + 1 + static_cast<long>(pick(8));
        long count = mode % 2 == 0 ? 1 + static_cast<long>(pick(3)) : -1;
        // An abort that never works would leave a stop waiting for a finger.
        if (entry == KTSIM_UFS_AbortCapturing && count < 0) count = 3;
        const int codes[] = {-1, 7, 0};
        if (mode < 2) {
          ktsim_fail(entry, from, count, codes[pick(3)]);
        } else {
          ktsim_throw(entry, from, count);
        }
        if (entry == KTSIM_UFS_Init) initMayFail = true;
        // A call that fails, or succeeds without its work, leaves the
        // simulator's count of UFS_Init minus UFS_Uninit off.
        if (entry == KTSIM_UFS_Init || entry == KTSIM_UFS_Uninit) balanceOff = true;
        break;
      }
      case kOverrideInfo:
        if (Scanner* sc = scanner()) {
          const int* info = kSizes[pick(kSizeCount)];
          // The simulator writes an image by the size it reports when it is
          // read, not the one it reported for that image: while a capture
          // may run, only sizes it writes nothing for are safe to report.
          if (!initialized || info[0] <= 0 || info[1] <= 0 ||
              std::int64_t{info[0]} * info[1] > INT_MAX) {
            ktsim_override_info(sc->handle, info[0], info[1], info[2]);
          }
        }
        break;
      case kWaitPasses: {
        const long target = ktsim_calls(KTSIM_UFS_GetScannerNumber) + 1 + pick(3);
        if (initialized) {
          waitBriefly([&] { return ktsim_calls(KTSIM_UFS_GetScannerNumber) >= target; },
                      std::chrono::milliseconds(30));
        }
        break;
      }
      case kWaitImage: {
        const long before = checker.images.load();
        waitBriefly([&] { return checker.images.load() > before; }, std::chrono::milliseconds(5));
        break;
      }
      case kDuplicate:
        if (Scanner* sc = scanner()) ktsim_duplicate(sc->handle);
        break;
      case kEnvFault:
        envFault(pick(6));
        break;
      case kAuto: {
        const int modes[][2] = {{0, 0}, {1, 1}, {2, 3}, {0, 5}, {-1, -1}};
        const int* m = modes[pick(5)];
        ktsim_set_auto(m[0], m[1]);
        break;
      }
      case kReentry:
        checker.monitorReentry = static_cast<int>(pick(static_cast<unsigned>(Reentry::kCount)));
        checker.captureReentry = static_cast<int>(pick(static_cast<unsigned>(Reentry::kCount)));
        break;
      case kPrefix:
        checker.checkPrefix();
        break;
      case kClearFailures:
        ktsim_clear_failures();
        break;
      case kSleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(4)));
        break;
      case kNullArguments: {
        bool absent;
        const std::string* id = sensorId(&absent);
        checker.nullArguments(id ? id->c_str() : nullptr);
        break;
      }
      case kFeedImage:
        if (Scanner* sc = scanner()) {
          const int width = 1 + static_cast<int>(pick(32));
          const int height = 1 + static_cast<int>(pick(32));
          std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
          for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i);
          ktsim_feed_image(sc->handle, pixels.data(), width, height);
        }
        break;
      case kRecreate:
        // The host destroys the service, initialised or not, and makes a new one.
        delete service;
        afterTeardown("the destructor");
        initialized = false;
        service = newServiceRetrying(env);
        checker.setService(service);
        break;
      case kStepCount:
        break;
    }
  }

  void envFault(unsigned kind) {
    const unsigned n = byte();
    switch (kind) {
      case 0:
        env.failThreadStart = env.threadStarts + 1 + static_cast<int>(n % 3);
        break;
      case 1:
      case 2:
        env.failAllAfter = kind == 2;
        env.failAllocation = env.allocations + 1 + n % 8;
        break;
      case 3:
        env.failThreadStart = 0;
        env.failAllocation = 0;
        env.failAllAfter = false;
        return;
      case 4:
        env.failOpen = !env.failOpen;
        return;
      default: {
        // A missing entry point, for every binder from here on. Without an
        // abort a stop would wait for a finger.
        const int entry = static_cast<int>(n % KTSIM_ENTRY_COUNT);
        if (entry == KTSIM_UFS_AbortCapturing) return;
        env.hide(ktsim_entry_name(entry));
        if (entry == KTSIM_UFS_Init || entry == KTSIM_UFS_Uninit) balanceOff = true;
        return;
      }
    }
    initMayFail = true;
    checker.initFailuresInjected = true;
  }

  // A sensor ID for a routed operation; `absent` when no sensor can have it.
  const std::string* sensorId(bool* absent) {
    const unsigned kind = pick(8);
    if (kind == 6) {
      *absent = true;
      return nullptr;
    }
    if (kind < 4) {
      const unsigned i = byte();
      pickedId =
          scanners.empty()
              ? std::string("Supr000001")
              : kt::test::sensorIdOf(scanners[i % scanners.size()].scannerId.substr(0, 39).c_str());
    } else if (kind == 4) {
      pickedId = checker.pluggedId(byte());
    } else if (kind == 5) {
      pickedId = kOtherIds[pick(kOtherIdCount)];
    } else {
      pickedId.clear();
      for (unsigned n = pick(12); n > 0; --n) {
        const char c = static_cast<char>(byte());
        if (c != '\0') pickedId += c;
      }
    }
    // A sensor ID is "Supr" and the tail of an attached scanner's ID, or
    // "Supr" alone when the scanner ID could not be read.
    *absent = !initialized || (pickedId != "Supr" && possibleIds.count(pickedId) == 0);
    return &pickedId;
  }

  Scanner* scanner() {
    const unsigned i = byte();
    return scanners.empty() ? nullptr : &scanners[i % scanners.size()];
  }

  // After a successful finalize or the destructor: nothing runs any more.
  void afterTeardown(const char* what) {
    checker.afterTeardown(what);
    expectReleased(what);
  }
  void expectReleased(const char* what) {
    if (env.threadsRunning != 0) {
      checker.violation("%d plug-in threads still run after %s", env.threadsRunning.load(), what);
    }
    if (ktsim_waiting_captures() != 0) {
      checker.violation("a capture call still waits after %s", what);
    }
    if (env.opens != env.closes) {
      checker.violation("the library was opened %d times and closed %d times after %s",
                        env.opens.load(), env.closes.load(), what);
    }
    if (!balanceOff && ktsim_init_balance() != 0) {
      checker.violation("UFS_Init minus UFS_Uninit is %d after %s", ktsim_init_balance(), what);
    }
  }

  // The service agrees with the session's model after every step.
  void checkModel() {
    if (kt::KtCaptureSupremaTesting::isInitialized(*service) != initialized) {
      checker.violation("the service is %sinitialized, the host expects otherwise",
                        initialized ? "not " : "");
    }
    if (!initialized && env.threadsRunning != 0) {
      checker.violation("%d plug-in threads run while the service is not initialized",
                        env.threadsRunning.load());
    }
  }

  FuzzedDataProvider in;
  FastEnv env;
  HostChecker& checker = HostChecker::get();
  KtCaptureSuprema* service = nullptr;
  bool initialized = false;
  bool initMayFail = false;  // a fault that can fail initialize was armed
  bool balanceOff = false;   // a fault of UFS_Init or UFS_Uninit was armed
  std::vector<Scanner> scanners;
  std::set<std::string> possibleIds;
  std::string pickedId;  // the ID sensorId() returned last
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Short sleeps last what they ask for, in this thread and in the
  // plug-in's threads, which inherit the slack.
  static const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
  Session(data, size).run();
  return 0;
}
