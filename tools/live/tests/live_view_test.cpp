// The live view as the session sees it: a request that gives up on the main
// thread withdraws its task, which then never runs.
#include "live_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "code_names.h"

namespace ktcap::live {
namespace {

// A session whose main thread never comes to the posted tasks until the
// test runs them.
class HeldSession : public SessionControl {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  std::int32_t startCapture(const std::string&) override {
    ++starts;
    return CAP_OK;
  }
  std::int32_t stopCapture(const std::string&) override { return CAP_OK; }
  const SensorTable& sensorTable() const override { return sensors; }
  void* vendorLibrary() const override { return nullptr; }
  bool simulator() const override { return false; }
  void setImageTap(ImageTap*) override {}
  void note(const std::string&) override {}

  std::size_t queued() {
    std::lock_guard<std::mutex> lock(mutex);
    return tasks.size();
  }
  void runAll() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(tasks);
    }
    for (auto& task : taken) task();
  }

  int starts = 0;  // the test's thread only, in runAll()

 private:
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  SensorTable sensors;
};

TEST(LiveView, ARequestThatGivesUpLeavesNoTaskToRunLater) {
  char folder[] = "/tmp/kt-live-view-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  Options options;
  options.outDir = folder;
  options.quiet = true;
  ListenAddress address;
  address.host = "127.0.0.1";
  LiveView view(options, address);
  HeldSession session;
  ASSERT_TRUE(view.onStart(session).ok());

  auto answer = std::async(std::launch::async, [&view] { return view.startCapture("Supr000001"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (session.queued() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(session.queued(), 1u);
  view.close("a test");  // the run ends before the main thread came to it
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get().status, 503);
  session.runAll();  // the main thread comes to it after all
  EXPECT_EQ(session.starts, 0) << "a withdrawn start ran later";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ktcap::live
