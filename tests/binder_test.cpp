#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scanner/SupremaInter.h"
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
