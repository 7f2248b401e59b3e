// recorder_test.cpp - the recording SDK between a host and the simulator:
// every call's results are the same with and without it, and what it
// records is what the host saw.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recording/format.h"
#include "recording/reader.h"
#include "sdk_under_test.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace kt {
namespace test {
namespace {

using namespace ktrec::entry;  // kInit, kCaptureSingleImage, ...

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// Everything a host can see of one call.
struct Outcome {
  int entry = -1;
  bool threw = false;
  std::string what;
  int result = 0;
  std::vector<long long> outs;  // counts, finger state, sizes; handles by scanner
  std::string id;               // the 40 ID bytes
  std::string pixels;           // the image read

  bool operator==(const Outcome& o) const {
    return entry == o.entry && threw == o.threw && what == o.what && result == o.result &&
           outs == o.outs && id == o.id && pixels == o.pixels;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << kVendorEntryNames[o.entry] << (o.threw ? " threw " + o.what : "") << " ret=" << o.result
     << " outs=";
  for (long long v : o.outs) os << v << ",";
  return os << " id=" << o.id.size() << "B pixels=" << o.pixels.size() << "B";
}

enum class Mode { kOk, kError, kThrow, kNullOut, kBadHandle };
const char* modeName(Mode m) {
  switch (m) {
    case Mode::kOk:
      return "ok";
    case Mode::kError:
      return "error code";
    case Mode::kThrow:
      return "exception";
    case Mode::kNullOut:
      return "null out-argument";
    case Mode::kBadHandle:
      return "unknown handle";
  }
  return "?";
}

std::vector<unsigned char> testImage() {
  std::vector<unsigned char> pixels(kWidth * kHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  return pixels;
}

// Drives one SDK and notes every call made through it.
class Driver {
 public:
  explicit Driver(const SdkUnderTest& under) : sdk(under) {}
  const std::vector<Outcome>& log() const { return outcomes; }

  // One call of `entry` after a fresh set-up of two scanners, a finger on
  // the first, with `mode` applied to that call.
  Outcome run(int entry, Mode mode) {
    sdk.sim.reset();
    scannerA = sdk.sim.attach("SIM-A-000001", kWidth, kHeight, 500);
    scannerB = sdk.sim.attach("SIM-B-000002", kWidth, kHeight, 500);
    sdk.sim.setFinger(scannerA, 1);
    const std::vector<unsigned char> image = testImage();
    sdk.sim.feedImage(scannerA, image.data(), kWidth, kHeight);
    if (entry == kGetCaptureImageBufferInfo || entry == kGetCaptureImageBuffer) {
      call(kCaptureSingleImage, Mode::kOk);
      if (entry == kGetCaptureImageBuffer) call(kGetCaptureImageBufferInfo, Mode::kOk);
    }
    if (mode == Mode::kError) sdk.sim.fail(entry, 1, -1, -7);
    if (mode == Mode::kThrow) sdk.sim.raise(entry, 1, -1);
    return call(entry, mode);
  }

 private:
  long long scanner(void* handle) const {
    if (handle == nullptr) return 0;
    if (handle == scannerA) return 1;
    if (handle == scannerB) return 2;
    return -1;
  }

  Outcome call(int entry, Mode mode) {
    Outcome o;
    o.entry = entry;
    void* handle = mode == Mode::kBadHandle ? reinterpret_cast<void*>(0x1234) : scannerA;
    const bool null = mode == Mode::kNullOut;
    try {
      o.result = invoke(entry, handle, null, &o);
    } catch (const std::exception& e) {
      o.threw = true;
      o.what = e.what();
    }
    outcomes.push_back(o);
    return o;
  }

  int invoke(int entry, void* handle, bool null, Outcome* o) {
    int a = -5, b = -5, c = -5;
    void* out = reinterpret_cast<void*>(0x77);
    int result = 0;
    switch (entry) {
      case kInit:
        return sdk.entry<UFS_InitFn>(entry)();
      case kUninit:
        return sdk.entry<UFS_UninitFn>(entry)();
      case kGetScannerNumber:
        result = sdk.entry<UFS_GetScannerNumberFn>(entry)(null ? nullptr : &a);
        o->outs = {a};
        return result;
      case kGetScannerHandle:
        result = sdk.entry<UFS_GetScannerHandleFn>(entry)(1, null ? nullptr : &out);
        o->outs = {scanner(out)};
        return result;
      case kGetScannerID: {
        char id[40];
        std::memset(id, 'x', sizeof id);
        result = sdk.entry<UFS_GetScannerIDFn>(entry)(handle, null ? nullptr : id);
        o->id.assign(id, sizeof id);
        return result;
      }
      case kSetParameter: {
        int value = 0;
        return sdk.entry<UFS_SetParameterFn>(entry)(handle, 201, null ? nullptr : &value);
      }
      case kCaptureSingleImage:
        return sdk.entry<UFS_CaptureSingleImageFn>(entry)(handle);
      case kGetCaptureImageBufferInfo:
        result =
            sdk.entry<UFS_GetCaptureImageBufferInfoFn>(entry)(handle, null ? nullptr : &a, &b, &c);
        o->outs = {a, b, c};
        return result;
      case kGetCaptureImageBuffer: {
        std::string pixels(kWidth * kHeight, '\x55');
        result = sdk.entry<UFS_GetCaptureImageBufferFn>(entry)(
            handle, null ? nullptr : reinterpret_cast<unsigned char*>(&pixels[0]));
        o->pixels = pixels;
        return result;
      }
      case kIsFingerOn:
        a = 1;
        result = sdk.entry<UFS_IsFingerOnFn>(entry)(handle, null ? nullptr : &a);
        o->outs = {a};
        return result;
      case kClearCaptureImageBuffer:
        return sdk.entry<UFS_ClearCaptureImageBufferFn>(entry)(handle);
      case kAbortCapturing:
        return sdk.entry<UFS_AbortCapturingFn>(entry)(handle);
    }
    return 0;
  }

  const SdkUnderTest& sdk;
  void* scannerA = nullptr;
  void* scannerB = nullptr;
  std::vector<Outcome> outcomes;
};

bool hasOuts(int entry) {
  return entry == kGetScannerNumber || entry == kGetScannerHandle || entry == kGetScannerID ||
         entry == kSetParameter || entry == kGetCaptureImageBufferInfo ||
         entry == kGetCaptureImageBuffer || entry == kIsFingerOn;
}

bool hasHandle(int entry) {
  return entry != kInit && entry != kUninit && entry != kGetScannerNumber &&
         entry != kGetScannerHandle;
}

// The recorder in front of its own copy of the simulator (a copy, so that
// it is a second instance beside the one opened plainly).
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    simCopy = dir / "target/UFScannerC.dll";
    ASSERT_EQ(mkdir((dir / "target").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(simCopy, readFile(KT_SIM_PATH)));
    recordingDir = dir / "recording";
  }
  void TearDown() override {
    closeSdk(&recordedSdk);
    closeSdk(&plainSdk);
  }

  void openBoth(const std::string& target) {
    setenv("KTREC_TARGET", target.c_str(), 1);
    setenv("KTREC_DIR", recordingDir.c_str(), 1);
    const ktcap::Status opened = openSdk(KT_SIM_PATH, KT_SIM_PATH, &plainSdk);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const ktcap::Status recording = openSdk(KT_RECORDER_PATH, target, &recordedSdk);
    ASSERT_TRUE(recording.ok()) << recording.message();
  }

  // Unloads the recorder, which writes out its records, and reads them.
  ktrec::Recording finish() {
    closeSdk(&recordedSdk);
    ktrec::Recording recording;
    const ktcap::Status readStatus = ktrec::readRecordingFolder(recordingDir, &recording);
    const std::string& problem = readStatus.message();
    EXPECT_TRUE(readStatus.ok()) << problem;
    return recording;
  }

  TempDir dir{"kt-recorder-test"};
  std::string simCopy;
  std::string recordingDir;
  SdkUnderTest plainSdk;
  SdkUnderTest recordedSdk;
};

TEST_F(RecorderTest, EveryCallSeesTheSameResultsAndTheRecordsSayWhatTheHostSaw) {
  openBoth(simCopy);
  Driver plain(plainSdk);
  Driver recorded(recordedSdk);
  int cases = 0;
  for (int entry = 0; entry < kVendorEntryCount; ++entry) {
    for (Mode mode : {Mode::kOk, Mode::kError, Mode::kThrow, Mode::kNullOut, Mode::kBadHandle}) {
      if (mode == Mode::kNullOut && !hasOuts(entry)) continue;
      if (mode == Mode::kBadHandle && !hasHandle(entry)) continue;
      SCOPED_TRACE(std::string(kVendorEntryNames[entry]) + ", " + modeName(mode));
      const Outcome expected = plain.run(entry, mode);
      EXPECT_EQ(recorded.run(entry, mode), expected);
      ++cases;
    }
  }
  EXPECT_GT(cases, 40);

  const ktrec::Recording recording = finish();
  ASSERT_EQ(recording.calls.size(), recorded.log().size());
  EXPECT_EQ(recording.targetPath, simCopy);
  EXPECT_EQ(recording.targetSoname, "UFScannerC.dll");
  EXPECT_EQ(recording.entryPoints.size(), 12u);
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const ktrec::Call& call = recording.calls[i];
    const Outcome& seen = recorded.log()[i];
    SCOPED_TRACE("record " + std::to_string(i + 1) + ": " + kVendorEntryNames[seen.entry]);
    ASSERT_EQ(call.entry, seen.entry);
    EXPECT_EQ(call.threw, seen.threw);
    if (seen.threw) {
      EXPECT_EQ(call.exceptionType, "std::runtime_error");
      EXPECT_EQ(call.exceptionWhat, seen.what);
      continue;
    }
    EXPECT_EQ(call.result, seen.result);
    if (call.entry == kGetScannerNumber && call.hasCount) {
      EXPECT_EQ(call.count, seen.outs[0]);
    }
    if (call.entry == kIsFingerOn && call.hasFingerOn) {
      EXPECT_EQ(call.fingerOn, seen.outs[0]);
    }
    if (call.entry == kGetCaptureImageBufferInfo && call.hasInfo) {
      EXPECT_EQ(std::vector<long long>({call.width, call.height, call.resolution}), seen.outs);
    }
    if (call.entry == kGetScannerID && call.hasId) {
      EXPECT_EQ(call.id, seen.id.substr(0, seen.id.find('\0')));
    }
    if (call.entry == kGetCaptureImageBuffer && seen.result == 0 && !seen.pixels.empty() &&
        seen.pixels != std::string(kWidth * kHeight, '\x55')) {
      ASSERT_GE(call.image, 0);
      const ktimg::GrayImage& image = recording.images[static_cast<std::size_t>(call.image)];
      EXPECT_EQ(image.width, kWidth);
      EXPECT_EQ(image.height, kHeight);
      EXPECT_EQ(std::string(image.pixels.begin(), image.pixels.end()), seen.pixels);
    }
  }
}

TEST_F(RecorderTest, HandlesAreStableNumbersAndThreadsSmallOnes) {
  openBoth(simCopy);
  void* handles[2] = {};
  const auto getHandle = recordedSdk.entry<UFS_GetScannerHandleFn>(kGetScannerHandle);
  const auto isFingerOn = recordedSdk.entry<UFS_IsFingerOnFn>(kIsFingerOn);
  recordedSdk.sim.attach("SIM-A-000001", kWidth, kHeight, 500);
  recordedSdk.sim.attach("SIM-B-000002", kWidth, kHeight, 500);
  ASSERT_EQ(getHandle(1, &handles[1]), 0);
  ASSERT_EQ(getHandle(0, &handles[0]), 0);
  int on = 0;
  std::thread other([&] { isFingerOn(handles[0], &on); });
  other.join();
  isFingerOn(handles[1], &on);
  const ktrec::Recording recording = finish();
  ASSERT_EQ(recording.calls.size(), 4u);
  EXPECT_EQ(recording.calls[0].outHandle, 1);  // first seen: the scanner at index 1
  EXPECT_EQ(recording.calls[1].outHandle, 2);
  EXPECT_EQ(recording.calls[2].handle, 2);
  EXPECT_EQ(recording.calls[3].handle, 1);
  EXPECT_EQ(recording.calls[0].thread, 1);
  EXPECT_EQ(recording.calls[2].thread, 2);
  EXPECT_EQ(recording.calls[3].thread, 1);
}

TEST_F(RecorderTest, AnEntryPointTheTargetLacksIsLackingInTheRecorderToo) {
  openBoth(KT_SIM_PARTIAL_PATH);
  for (int entry = 0; entry < kVendorEntryCount; ++entry) {
    SCOPED_TRACE(kVendorEntryNames[entry]);
    const bool lacking = entry == kIsFingerOn || entry == kGetCaptureImageBufferInfo;
    EXPECT_EQ(recordedSdk.functions[entry] == nullptr, lacking);
    EXPECT_EQ(plainSdk.functions[entry] == nullptr, false);
  }
  // A call through the recorder reaches the partial simulator, not the other instance.
  recordedSdk.sim.attach("SIM-P-000001", kWidth, kHeight, 500);
  int count = -1;
  ASSERT_EQ(recordedSdk.entry<UFS_GetScannerNumberFn>(kGetScannerNumber)(&count), 0);
  EXPECT_EQ(count, 1);
  const ktrec::Recording recording = finish();
  EXPECT_EQ(recording.entryPoints.size(), 10u);
  ASSERT_EQ(recording.calls.size(), 1u);
  EXPECT_EQ(recording.calls[0].count, 1);
}

// A target path that leads back to the recorder (itself, or a symlink to
// it) would make every call recurse: refused, with no entry point offered.
TEST_F(RecorderTest, ATargetThatIsTheRecorderItselfIsRefused) {
  const std::string link = dir / "link.dll";
  ASSERT_EQ(symlink(KT_RECORDER_PATH, link.c_str()), 0);
  for (const std::string& target : {std::string(KT_RECORDER_PATH), link}) {
    SCOPED_TRACE(target);
    setenv("KTREC_TARGET", target.c_str(), 1);
    setenv("KTREC_DIR", recordingDir.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const ktcap::Status opened = openSdk(KT_RECORDER_PATH, "", &recordedSdk);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is the recorder itself"), std::string::npos) << err;
    for (void* function : recordedSdk.functions) EXPECT_EQ(function, nullptr);
    closeSdk(&recordedSdk);
  }
}

TEST_F(RecorderTest, TargetsThatCannotBeLoadedOfferNoEntryPoint) {
  for (const char* target : {"", "UFScannerC.dll", "/nonexistent/UFScannerC.dll"}) {
    SCOPED_TRACE(target);
    setenv("KTREC_TARGET", target, 1);
    ::testing::internal::CaptureStderr();
    const ktcap::Status opened = openSdk(KT_RECORDER_PATH, "", &recordedSdk);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("ktrec: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (void* function : recordedSdk.functions) EXPECT_EQ(function, nullptr);
    closeSdk(&recordedSdk);
  }
}

}  // namespace
}  // namespace test
}  // namespace kt
