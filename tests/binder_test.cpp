#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "scanner/SupremaInter.h"
#include "scanner/VendorEntryPoints.h"
#include "testing/CallingConventions.h"
#include "testing/TestEnv.h"

namespace kt {
namespace {

// A fake vendor library: two functions, and an "open" that hands out a token.
std::atomic<int> gInitCalls{0};
int fakeInit() {
  ++gInitCalls;
  return 42;
}
int fakeGetScannerNumber(int* count) {
  *count = 3;
  return 0;
}

class FakeLoaderEnv : public test::TestEnv {
 public:
  int token = 0;
  bool canOpen = true;
  std::vector<std::string> openedNames;
  std::map<std::string, void*> symbols = {
      {"UFS_Init", reinterpret_cast<void*>(&fakeInit)},
      {"UFS_GetScannerNumber", reinterpret_cast<void*>(&fakeGetScannerNumber)},
  };
  void* openLibrary(const char* name) override {
    ++opens;
    openedNames.push_back(name);
    return canOpen ? &token : nullptr;
  }
  void* findSymbol(void* library, const char* name) override {
    EXPECT_EQ(library, &token);
    ++lookups;
    auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
  }
  void closeLibrary(void* library) override {
    EXPECT_EQ(library, &token);
    ++closes;
  }
};

class Binder : public ::testing::Test {
 protected:
  FakeLoaderEnv env;
  test::ScopedEnv scoped{&env};
};

TEST_F(Binder, CountedLoadsOpenOnceAndCloseOnTheLastUnload) {
  SupremaInter binder;
  binder.setLibraryName("UFScannerC.dll");
  EXPECT_TRUE(binder.load());
  EXPECT_FALSE(binder.load());  // counted, already open
  EXPECT_EQ(binder.loadCountForTesting(), 2);
  EXPECT_EQ(env.opens, 1);
  ASSERT_EQ(env.openedNames.size(), 1u);
  EXPECT_EQ(env.openedNames[0], "UFScannerC.dll");  // passed unchanged
  binder.unload();
  EXPECT_TRUE(binder.isOpen());
  EXPECT_EQ(env.closes, 0);
  binder.unload();
  EXPECT_FALSE(binder.isOpen());
  EXPECT_EQ(env.closes, 1);
  EXPECT_EQ(binder.libraryNameForTesting(), nullptr);  // released
  EXPECT_FALSE(binder.load());                         // no name any more
  EXPECT_EQ(env.opens, 1);
  binder.unload();
  binder.unload();  // at 0: nothing
  EXPECT_EQ(binder.loadCountForTesting(), 0);
}

TEST_F(Binder, FailedOrNamelessLoadCountsWithoutOpening) {
  struct Case {
    const char* name;
    bool canOpen;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"missing.dll", false}}) {
    SCOPED_TRACE(c.name ? c.name : "no name");
    env.opens = 0;
    env.canOpen = c.canOpen;
    SupremaInter binder;
    if (c.name) binder.setLibraryName(c.name);
    EXPECT_FALSE(binder.load());
    EXPECT_EQ(binder.loadCountForTesting(), 1);
    EXPECT_FALSE(binder.isOpen());
    // Until the count is back at 0, no load reaches the loader.
    env.canOpen = true;
    binder.setLibraryName("other.dll");
    EXPECT_FALSE(binder.load());
    EXPECT_EQ(env.opens, c.name ? 1 : 0);
    binder.unload();
    binder.unload();
    EXPECT_EQ(binder.loadCountForTesting(), 0);
    EXPECT_EQ(env.closes, 0);
    EXPECT_EQ(binder.libraryNameForTesting(), nullptr);
  }
}

TEST_F(Binder, NameIsKeptWhileOpenAndAtCountZero) {
  SupremaInter binder;
  binder.setLibraryName("first.dll");
  binder.unload();  // at 0: the name stays
  ASSERT_NE(binder.libraryNameForTesting(), nullptr);
  EXPECT_STREQ(binder.libraryNameForTesting(), "first.dll");
  ASSERT_TRUE(binder.load());
  binder.setLibraryName("second.dll");
  EXPECT_STREQ(binder.libraryNameForTesting(), "first.dll");
}

TEST_F(Binder, DestroyingALoadedBinderClosesTheLibrary) {
  {
    SupremaInter binder;
    binder.setLibraryName("UFScannerC.dll");
    binder.load();
    binder.load();
  }
  EXPECT_EQ(env.closes, 1);
}

TEST_F(Binder, EachEntryPointIsLookedUpOnceAndMissingOnesYieldZero) {
  SupremaInter binder;
  int count = -1;
  // No library open: nothing is looked up or called.
  EXPECT_EQ(binder.UFS_Init(), 0);
  EXPECT_EQ(binder.UFS_GetScannerNumber(&count), 0);
  EXPECT_FALSE(binder.isAvailable(SupremaInter::kInit));
  EXPECT_EQ(env.lookups, 0);
  EXPECT_EQ(count, -1);

  binder.setLibraryName("UFScannerC.dll");
  ASSERT_TRUE(binder.load());
  EXPECT_EQ(env.lookups, 0);  // load looks nothing up
  gInitCalls = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(binder.UFS_Init(), 42);
  EXPECT_EQ(gInitCalls, 5);
  EXPECT_EQ(env.lookups, 1);
  EXPECT_EQ(binder.UFS_GetScannerNumber(&count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(env.lookups, 2);

  // A missing entry point: looked up once, never called, reported unavailable.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(binder.UFS_AbortCapturing(nullptr), 0);
  EXPECT_FALSE(binder.isAvailable(SupremaInter::kAbortCapturing));
  EXPECT_TRUE(binder.isAvailable(SupremaInter::kInit));
  EXPECT_EQ(env.lookups, 3);
}

TEST_F(Binder, ConcurrentFirstCallsAllReachTheVendor) {
  SupremaInter binder;
  binder.setLibraryName("UFScannerC.dll");
  ASSERT_TRUE(binder.load());
  gInitCalls = 0;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (binder.UFS_Init() != 42) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(gInitCalls, 800);
  EXPECT_LE(env.lookups, 8);
}

// Fake entry points of both calling conventions (on 32-bit Windows cdecl
// and stdcall differ: the callee pops its arguments or leaves them; elsewhere
// they are one). Each records which entry ran and the words it was given, and
// answers 100 + its position; UFS_Uninit throws.
struct Recorded {
  int entry = -1;
  std::vector<std::uintptr_t> words;
};
Recorded gRecorded;

template <typename T>
std::uintptr_t wordOf(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else {
    return static_cast<std::uintptr_t>(value);
  }
}
template <int Entry, typename... Args>
int record(Args... args) {
  if (Entry == kVendorUninit) throw std::runtime_error("vendor failure");
  gRecorded.entry = Entry;
  gRecorded.words = {wordOf(args)...};
  return 100 + Entry;
}

#define KT_FAKE_ENTRIES(Function, Name, Result, Parameters, Arguments)           \
  Result cdecl_##Function Parameters { return record<kVendor##Name> Arguments; } \
  Result KT_TEST_STDCALL stdcall_##Function Parameters { return record<kVendor##Name> Arguments; }
KT_VENDOR_API(KT_FAKE_ENTRIES)
#undef KT_FAKE_ENTRIES

// Every entry point reaches its function with its arguments in order and
// brings its result back, for a library of either convention; an exception
// out of the vendor becomes kVendorThrew. Each call runs many times: a
// binder that let a stdcall callee's pops go unnoticed would lose the stack.
TEST_F(Binder, EveryEntryPassesItsArgumentsAndResultWithEitherCallingConvention) {
  struct Library {
    const char* name;
    std::map<std::string, void*> symbols;
  };
  const Library libraries[] = {
      {"cdecl",
       {
#define KT_FAKE_SYMBOL(Function, Name, Result, Parameters, Arguments) \
  {#Function, reinterpret_cast<void*>(&cdecl_##Function)},
           KT_VENDOR_API(KT_FAKE_SYMBOL)
#undef KT_FAKE_SYMBOL
       }},
      {"stdcall",
       {
#define KT_FAKE_SYMBOL(Function, Name, Result, Parameters, Arguments) \
  {#Function, reinterpret_cast<void*>(&stdcall_##Function)},
           KT_VENDOR_API(KT_FAKE_SYMBOL)
#undef KT_FAKE_SYMBOL
       }},
  };
  int count = 0;
  int width = 0, height = 0, resolution = 0, on = 0, zero = 0;
  char id[kScannerIdBufferSize] = {};
  unsigned char pixels[4] = {};
  HUFScanner handle = nullptr;
  HUFScanner scanner = reinterpret_cast<HUFScanner>(std::uintptr_t{0x5CA1AB1E});
  const auto w = [](auto value) { return wordOf(value); };
  struct Call {
    int entry;
    std::function<int(SupremaInter&)> call;
    std::vector<std::uintptr_t> words;
  };
  const Call calls[] = {
      {kVendorInit, [](SupremaInter& b) { return b.UFS_Init(); }, {}},
      {kVendorGetScannerNumber,
       [&](SupremaInter& b) { return b.UFS_GetScannerNumber(&count); },
       {w(&count)}},
      {kVendorAbortCapturing,
       [&](SupremaInter& b) { return b.UFS_AbortCapturing(scanner); },
       {w(scanner)}},
      {kVendorCaptureSingleImage,
       [&](SupremaInter& b) { return b.UFS_CaptureSingleImage(scanner); },
       {w(scanner)}},
      {kVendorClearCaptureImageBuffer,
       [&](SupremaInter& b) { return b.UFS_ClearCaptureImageBuffer(scanner); },
       {w(scanner)}},
      {kVendorGetScannerHandle,
       [&](SupremaInter& b) { return b.UFS_GetScannerHandle(-7, &handle); },
       {w(-7), w(&handle)}},
      {kVendorGetScannerID,
       [&](SupremaInter& b) { return b.UFS_GetScannerID(scanner, id); },
       {w(scanner), w(id)}},
      {kVendorGetCaptureImageBuffer,
       [&](SupremaInter& b) { return b.UFS_GetCaptureImageBuffer(scanner, pixels); },
       {w(scanner), w(pixels)}},
      {kVendorIsFingerOn,
       [&](SupremaInter& b) { return b.UFS_IsFingerOn(scanner, &on); },
       {w(scanner), w(&on)}},
      {kVendorSetParameter,
       [&](SupremaInter& b) { return b.UFS_SetParameter(scanner, 201, &zero); },
       {w(scanner), w(201), w(&zero)}},
      {kVendorGetCaptureImageBufferInfo,
       [&](SupremaInter& b) {
         return b.UFS_GetCaptureImageBufferInfo(scanner, &width, &height, &resolution);
       },
       {w(scanner), w(&width), w(&height), w(&resolution)}},
  };
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.name);
    env.symbols = library.symbols;
    SupremaInter binder;
    binder.setLibraryName("UFScannerC.dll");
    ASSERT_TRUE(binder.load());
    for (const Call& c : calls) {
      SCOPED_TRACE(kVendorEntryNames[c.entry]);
      for (int round = 0; round < 1000; ++round) {
        gRecorded = Recorded();
        ASSERT_EQ(c.call(binder), 100 + c.entry);
        ASSERT_EQ(gRecorded.entry, c.entry);
        ASSERT_EQ(gRecorded.words, c.words);
      }
    }
    for (int round = 0; round < 100; ++round) {
      ASSERT_EQ(binder.UFS_Uninit(), SupremaInter::kVendorThrew);
    }
  }
}

// The real loader against the simulator built beside the tests.
TEST(BinderRealLoader, CallsReachTheSimulatorAndMissingEntriesReportUnavailable) {
  test::TestEnv env;
  test::ScopedEnv scoped(&env);
  {
    SupremaInter binder;
    binder.setLibraryName(KT_SIM_PATH);
    ASSERT_TRUE(binder.load());
    EXPECT_EQ(env.lookups, 0);
    int count = -1;
    EXPECT_EQ(binder.UFS_GetScannerNumber(&count), 0);
    EXPECT_GE(count, 0);
    EXPECT_TRUE(binder.isAvailable(SupremaInter::kIsFingerOn));
    EXPECT_EQ(env.lookups, 2);
  }
  {
    SupremaInter binder;
    binder.setLibraryName(KT_SIM_PARTIAL_PATH);
    ASSERT_TRUE(binder.load());
    int on = 7;
    EXPECT_EQ(binder.UFS_IsFingerOn(nullptr, &on), 0);
    EXPECT_EQ(on, 7);  // the vendor was not reached
    EXPECT_FALSE(binder.isAvailable(SupremaInter::kIsFingerOn));
    EXPECT_FALSE(binder.isAvailable(SupremaInter::kGetCaptureImageBufferInfo));
    EXPECT_TRUE(binder.isAvailable(SupremaInter::kCaptureSingleImage));
  }
  EXPECT_EQ(env.opens, env.closes);
}

}  // namespace
}  // namespace kt
