// A host that loads the shipped plug-in with dlopen and uses only the
// host-facing header. Every test loads a copy of its own, so that it sees
// the library as freshly loaded, whatever ran before it in the process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "ktcapture/KtCaptureBase.h"
#include "testing/TempDir.h"

namespace {

using kt::test::TempDir;

// The plug-in copied to a private folder and loaded from there: a path the
// loader has not seen, so it maps a new library with fresh statics.
struct Plugin {
  TempDir folder{"kt-host-entry"};
  void* library = nullptr;
  KtGetCapPluginsFn getCapPlugins = nullptr;
  KtGetCapPluginsExFn getCapPluginsEx = nullptr;
  Plugin() {
    const std::string copy = folder / "libKtCaptureSuprema.so";
    std::error_code error;
    if (!folder.ok() || !std::filesystem::copy_file(KT_PLUGIN_PATH, copy, error)) return;
    library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    getCapPlugins = reinterpret_cast<KtGetCapPluginsFn>(dlsym(library, "getCapPlugins"));
    getCapPluginsEx = reinterpret_cast<KtGetCapPluginsExFn>(dlsym(library, "getCapPluginsEx"));
  }
  // The copy is never closed: like a host, the process keeps a plug-in
  // loaded, and with it the service the entry points hold until it exits.
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
};

class HostEntry : public ::testing::Test {
 protected:
  Plugin fresh;
  Plugin& plugin() { return fresh; }

  void SetUp() override {
    ASSERT_NE(plugin().library, nullptr) << dlerror();
    ASSERT_NE(plugin().getCapPlugins, nullptr);
    ASSERT_NE(plugin().getCapPluginsEx, nullptr);
  }
};

TEST_F(HostEntry, ANonMatchingFirstCallCreatesNoServiceAndAMatchingOneDoes) {
  KtCaptureBase** list = plugin().getCapPluginsEx(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);
  KtCaptureBase** again = plugin().getCapPlugins();
  EXPECT_EQ(again, list);
  EXPECT_NE(again[0], nullptr);
  EXPECT_EQ(again[1], nullptr);
}

TEST_F(HostEntry, PairTableAndOneSharedList) {
  KtCaptureBase** list = plugin().getCapPlugins();
  KtCaptureBase* service = list[0];
  ASSERT_NE(service, nullptr);
  struct Case {
    std::int32_t vendor, product;
    bool matches;
  } cases[] = {
      {-1, -1, true},          {0x16D1, 0x0400, true}, {-1, 0x0400, false},     {0x16D1, -1, false},
      {0x16D1, 0x0401, false}, {0, 0, false},          {0x0400, 0x16D1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vendor << "," << c.product);
    KtCaptureBase** got = plugin().getCapPluginsEx(c.vendor, c.product);
    EXPECT_EQ(got, list);  // always the same array
    EXPECT_EQ(got[0], c.matches ? service : nullptr);
    EXPECT_EQ(got[1], nullptr);
    // The earlier address shows the latest result; the service lives on.
    EXPECT_EQ(list[0], got[0]);
    EXPECT_EQ(plugin().getCapPlugins()[0], service);
  }
}

TEST_F(HostEntry, BeforeInitializeEveryPerSensorOperationAnswersNoSuchSensor) {
  KtCaptureBase* cap = plugin().getCapPlugins()[0];
  ASSERT_NE(cap, nullptr);
  EXPECT_STREQ(cap->getPluginPrefix(), "Supr");
  EXPECT_EQ(cap->getPluginPrefix(), cap->getPluginPrefix());
  const char* id = "Supr000001";
  const char* keep = "keep";
  const char* out = keep;
  const std::int32_t results[] = {
      cap->startCapture(id, nullptr, nullptr, 0),
      cap->stopCapture(id),
      cap->getScannerId(id, &out),
      cap->unsupportedOp07(id),
      cap->unsupportedOp08(id, 1),
      cap->unsupportedOp09(id, 1),
      cap->unsupportedOp10(id, 1),
      cap->unsupportedOp11(id, 1),
      cap->unsupportedOp12(id, 1),
      cap->unsupportedOp13(id, 1),
      cap->unsupportedOp14(id, 1),
      cap->unsupportedOp15(id, 1),
      cap->unsupportedOp16(id, 1),
      cap->unsupportedOp17(id, 1),
      cap->unsupportedOp18(id, 1),
      cap->unsupportedOp19(id, 1),
      cap->unsupportedOp20(id, 1, 2),
      cap->unsupportedOp21(id, 1, 2),
  };
  for (std::int32_t r : results) EXPECT_EQ(r, CAP_ERR_NO_SUCH_SENSOR);
  EXPECT_EQ(out, keep);
  EXPECT_EQ(cap->finalize(), CAP_ERR_NOT_INITIALIZED);
}

TEST_F(HostEntry, ConcurrentFirstCallsShareOneService) {
  std::vector<std::thread> threads;
  std::vector<KtCaptureBase*> seen(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = (i % 2 ? plugin().getCapPlugins() : plugin().getCapPluginsEx(-1, -1))[0];
    });
  }
  for (auto& t : threads) t.join();
  std::set<KtCaptureBase*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
}

TEST_F(HostEntry, DestroyingTheServiceLetsTheNextCallMakeAFreshOne) {
  KtCaptureBase** list = plugin().getCapPlugins();
  KtCaptureBase* old = list[0];
  ASSERT_NE(old, nullptr);
  ktDeleteCapture(old);         // `delete old` where the compiler allows it
  EXPECT_EQ(list[0], nullptr);  // the shared list no longer shows it
  KtCaptureBase* fresh = plugin().getCapPlugins()[0];
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(fresh->getPluginPrefix(), "Supr");
  EXPECT_EQ(fresh->finalize(), CAP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(plugin().getCapPlugins()[0], fresh);
}

}  // namespace
