// Scanner list, handles, IDs, argument checks, fault injection, counters.
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_test_util.h"

namespace ktsim_test {
namespace {

using ControlTest = SimTest;

std::vector<void*> ReportedHandles() {
  std::vector<void*> handles;
  int count = -1;
  EXPECT_EQ(UFS_GetScannerNumber(&count), 0);
  for (int i = 0; i < count; ++i) {
    void* h = nullptr;
    EXPECT_EQ(UFS_GetScannerHandle(i, &h), 0);
    handles.push_back(h);
  }
  return handles;
}

TEST_F(ControlTest, IndexListFollowsAttachDetachAndDuplicate) {
  KtSimHandle a = ktsim_attach("KTSIM-00000A", 64, 80, 500);
  KtSimHandle b = ktsim_attach("KTSIM-00000B", 64, 80, 500);
  KtSimHandle c = ktsim_attach("KTSIM-00000C", 64, 80, 500);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(ReportedHandles(), (std::vector<void*>{a, b, c}));
  EXPECT_EQ(ReportedHandles(), (std::vector<void*>{a, b, c})) << "handles are stable";

  EXPECT_EQ(ktsim_detach(b), 0);
  EXPECT_EQ(ReportedHandles(), (std::vector<void*>{a, c}));
  EXPECT_EQ(ktsim_duplicate(a), 0);
  EXPECT_EQ(ReportedHandles(), (std::vector<void*>{a, c, a}));
  EXPECT_EQ(ktsim_scanner_count(), 3);
  EXPECT_EQ(ktsim_detach(a), 0);  // every index of it goes
  EXPECT_EQ(ReportedHandles(), (std::vector<void*>{c}));

  EXPECT_EQ(ktsim_detach(a), -1);
  EXPECT_EQ(ktsim_duplicate(b), -1);
  void* untouched = &untouched;
  EXPECT_NE(UFS_GetScannerHandle(1, &untouched), 0);
  EXPECT_NE(UFS_GetScannerHandle(-1, &untouched), 0);
  EXPECT_EQ(untouched, &untouched);

  // Handles are never handed out again, not even after a reset.
  std::set<void*> seen{a, b, c};
  ktsim_reset();
  EXPECT_EQ(ktsim_scanner_count(), 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(seen.insert(ktsim_attach("KTSIM-00000A", 64, 80, 500)).second);
  }
}

TEST_F(ControlTest, AttachRejectsBadArguments) {
  EXPECT_EQ(ktsim_attach(nullptr, 64, 80, 500), nullptr);
  EXPECT_EQ(ktsim_attach("X", 0, 80, 500), nullptr);
  EXPECT_EQ(ktsim_attach("X", 64, -1, 500), nullptr);
  EXPECT_EQ(ktsim_attach("X", 64, 80, 0), nullptr);
  EXPECT_EQ(ktsim_scanner_count(), 0);
}

TEST_F(ControlTest, FindReturnsFirstScannerWithTheId) {
  KtSimHandle first = ktsim_attach("KTSIM-SAMEID", 64, 80, 500);
  ktsim_attach("KTSIM-SAMEID", 64, 80, 500);
  EXPECT_EQ(ktsim_find("KTSIM-SAMEID"), first);
  EXPECT_EQ(ktsim_find("KTSIM-OTHER1"), nullptr);
  EXPECT_EQ(ktsim_find(nullptr), nullptr);
}

// Unknown, detached and made-up handles must fail cleanly, never be touched.
TEST_F(ControlTest, BadHandlesFailEverywhere) {
  KtSimHandle gone = ktsim_attach("KTSIM-GONE01", 64, 80, 500);
  ktsim_detach(gone);
  int local = 0;
  const std::vector<void*> badHandles = {gone, nullptr, &local, reinterpret_cast<void*>(1)};
  for (void* h : badHandles) {
    SCOPED_TRACE(h);
    char id[40] = "unchanged";
    int w = -7, hh = -7, res = -7, on = -7, value = 0;
    unsigned char pixel = 42;
    EXPECT_NE(UFS_GetScannerID(h, id), 0);
    EXPECT_NE(UFS_SetParameter(h, 201, &value), 0);
    EXPECT_NE(UFS_CaptureSingleImage(h), 0);
    EXPECT_NE(UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res), 0);
    EXPECT_NE(UFS_GetCaptureImageBuffer(h, &pixel), 0);
    EXPECT_NE(UFS_IsFingerOn(h, &on), 0);
    EXPECT_NE(UFS_ClearCaptureImageBuffer(h), 0);
    EXPECT_NE(UFS_AbortCapturing(h), 0);
    EXPECT_STREQ(id, "unchanged");
    EXPECT_EQ(w + hh + res + on, -28);
    EXPECT_EQ(pixel, 42);
    EXPECT_NE(ktsim_set_finger(h, 1), 0);
    EXPECT_NE(ktsim_override_info(h, 1, 1, 1), 0);
    EXPECT_NE(ktsim_feed_image(h, &pixel, 1, 1), 0);
  }
}

TEST_F(ControlTest, NullOutArgumentsFail) {
  KtSimHandle h = ktsim_attach("KTSIM-NULLS1", 64, 80, 500);
  ktsim_set_finger(h, 1);
  ASSERT_EQ(UFS_CaptureSingleImage(h), 0);
  int i = 0;
  EXPECT_NE(UFS_GetScannerNumber(nullptr), 0);
  EXPECT_NE(UFS_GetScannerHandle(0, nullptr), 0);
  EXPECT_NE(UFS_GetScannerID(h, nullptr), 0);
  EXPECT_NE(UFS_SetParameter(h, 201, nullptr), 0);
  EXPECT_NE(UFS_GetCaptureImageBufferInfo(h, nullptr, &i, &i), 0);
  EXPECT_NE(UFS_GetCaptureImageBufferInfo(h, &i, nullptr, &i), 0);
  EXPECT_NE(UFS_GetCaptureImageBufferInfo(h, &i, &i, nullptr), 0);
  EXPECT_NE(UFS_GetCaptureImageBuffer(h, nullptr), 0);
  EXPECT_NE(UFS_IsFingerOn(h, nullptr), 0);
}

TEST_F(ControlTest, ScannerIdFitsTheFortyByteBuffer) {
  struct Case {
    size_t length;
    size_t bytesWritten;  // including a NUL when there is one
  };
  for (const Case c : {Case{0, 1}, Case{6, 7}, Case{39, 40}, Case{40, 40}, Case{75, 40}}) {
    SCOPED_TRACE(c.length);
    std::string id;
    for (size_t k = 0; k < c.length; ++k) id += static_cast<char>('A' + k % 26);
    KtSimHandle h = ktsim_attach(id.c_str(), 64, 80, 500);
    char buffer[48];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(UFS_GetScannerID(h, buffer), 0);
    const size_t chars = std::min<size_t>(c.length, 40);
    EXPECT_EQ(std::string(buffer, chars), id.substr(0, chars));
    if (c.bytesWritten > chars) {
      EXPECT_EQ(buffer[chars], '\0');
    } else {
      EXPECT_EQ(std::memchr(buffer, '\0', 40), nullptr);
    }
    for (size_t k = c.bytesWritten; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], '#') << k;
  }
}

// Uses UFS_GetScannerNumber: an injected failure must not write the count.
TEST_F(ControlTest, InjectedFailuresHitExactlyTheChosenCalls) {
  struct Case {
    long fromCall, count;
    int code;
    const char* pattern;  // per call 1..8: '.' works, 'F' returns the code undone
  };
  const std::vector<Case> cases = {
      {3, 2, -77, "..FF...."}, {1, -1, -5, "FFFFFFFF"}, {6, 1, 9, ".....F.."},
      {2, 0, -1, "........"},  {7, -1, 0, "......FF"},  // code 0: "success", nothing done
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ktsim_reset();
    ktsim_attach("KTSIM-FAULTS", 64, 80, 500);
    ktsim_fail(KTSIM_UFS_GetScannerNumber, c.fromCall, c.count, c.code);
    for (int call = 1; call <= 8; ++call) {
      int count = -1;
      const int rc = UFS_GetScannerNumber(&count);
      if (c.pattern[call - 1] == 'F') {
        EXPECT_EQ(rc, c.code) << "call " << call;
        EXPECT_EQ(count, -1) << "call " << call;
      } else {
        EXPECT_EQ(rc, 0) << "call " << call;
        EXPECT_EQ(count, 1) << "call " << call;
      }
    }
    EXPECT_EQ(ktsim_calls(KTSIM_UFS_GetScannerNumber), 8);
  }
  ktsim_fail(KTSIM_UFS_GetScannerNumber, 1, -1, -3);
  ktsim_clear_failures();
  int count = 0;
  EXPECT_EQ(UFS_GetScannerNumber(&count), 0);
}

TEST_F(ControlTest, InjectedExceptionsAreThrownFromTheEntryPoint) {
  KtSimHandle h = ktsim_attach("KTSIM-THROWS", 64, 80, 500);
  ktsim_set_finger(h, 1);
  ktsim_throw(KTSIM_UFS_CaptureSingleImage, 1, 2);
  EXPECT_THROW(UFS_CaptureSingleImage(h), std::runtime_error);
  EXPECT_THROW(UFS_CaptureSingleImage(h), std::runtime_error);
  EXPECT_EQ(UFS_CaptureSingleImage(h), 0);

  ktsim_throw(KTSIM_UFS_Init, 1, -1);
  EXPECT_THROW(UFS_Init(), std::runtime_error);
  EXPECT_EQ(ktsim_init_balance(), 0) << "a throwing call does no work";
  ktsim_clear_failures();
  EXPECT_EQ(UFS_Init(), 0);
  EXPECT_EQ(ktsim_init_balance(), 1);
}

TEST_F(ControlTest, CountersNamesAndLastParameter) {
  KtSimHandle h = ktsim_attach("KTSIM-COUNTS", 64, 80, 500);
  ktsim_set_finger(h, 1);
  int i = 0, w = 0, hh = 0, res = 0;
  char id[40];
  void* handle = nullptr;
  std::vector<unsigned char> pixels(64 * 80);
  // One call of each entry point, in the enum's order.
  const std::vector<std::function<void()>> calls = {
      [] { UFS_Init(); },
      [] { UFS_Uninit(); },
      [&] { UFS_GetScannerNumber(&i); },
      [&] { UFS_AbortCapturing(h); },
      [&] { UFS_CaptureSingleImage(h); },
      [&] { UFS_ClearCaptureImageBuffer(h); },
      [&] { UFS_GetScannerHandle(0, &handle); },
      [&] { UFS_GetScannerID(h, id); },
      [&] { UFS_GetCaptureImageBuffer(h, pixels.data()); },
      [&] { UFS_IsFingerOn(h, &i); },
      [&] { UFS_SetParameter(h, 201, &i); },
      [&] { UFS_GetCaptureImageBufferInfo(h, &w, &hh, &res); },
  };
  ASSERT_EQ(calls.size(), static_cast<size_t>(KTSIM_ENTRY_COUNT));
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) {
    calls[static_cast<size_t>(e)]();
    calls[static_cast<size_t>(e)]();
    for (int other = 0; other < KTSIM_ENTRY_COUNT; ++other) {
      EXPECT_EQ(ktsim_calls(other), other <= e ? 2 : 0) << ktsim_entry_name(other);
    }
  }
  EXPECT_STREQ(ktsim_entry_name(KTSIM_UFS_Init), "UFS_Init");
  EXPECT_STREQ(ktsim_entry_name(KTSIM_UFS_GetCaptureImageBufferInfo),
               "UFS_GetCaptureImageBufferInfo");
  EXPECT_EQ(ktsim_entry_name(KTSIM_ENTRY_COUNT), nullptr);
  EXPECT_EQ(ktsim_entry_name(-1), nullptr);

  EXPECT_EQ(ktsim_init_balance(), 0);
  UFS_Uninit();
  EXPECT_EQ(ktsim_init_balance(), -1);

  int zero = 0;
  ASSERT_EQ(UFS_SetParameter(h, 201, &zero), 0);
  int parameter = -1, value = -1;
  EXPECT_EQ(ktsim_last_parameter(&parameter, &value), h);
  EXPECT_EQ(parameter, 201);
  EXPECT_EQ(value, 0);

  ktsim_reset();
  for (int e = 0; e < KTSIM_ENTRY_COUNT; ++e) EXPECT_EQ(ktsim_calls(e), 0);
  EXPECT_EQ(ktsim_init_balance(), 0);
  EXPECT_EQ(ktsim_last_parameter(&parameter, &value), nullptr);
}

// A call sleeping in its delay must not hold up calls on other threads.
TEST_F(ControlTest, DelayedCallDoesNotBlockOtherCalls) {
  KtSimHandle h = ktsim_attach("KTSIM-DELAYS", 64, 80, 500);
  ktsim_set_delay_us(KTSIM_UFS_IsFingerOn, 2000000);
  AsyncCall<int> slow([h] {
    int on = -1;
    return UFS_IsFingerOn(h, &on);
  });
  ASSERT_TRUE(waitUntil([] { return ktsim_calls(KTSIM_UFS_IsFingerOn) == 1; }));
  int count = 0;
  EXPECT_EQ(UFS_GetScannerNumber(&count), 0);
  EXPECT_EQ(ktsim_set_finger(h, 1), 0);
  EXPECT_EQ(UFS_CaptureSingleImage(h), 0);
  EXPECT_FALSE(slow.done(std::chrono::milliseconds(0)));
  ASSERT_TRUE(slow.done(kDeadline));
  EXPECT_EQ(slow.get(), 0);
}

}  // namespace
}  // namespace ktsim_test
