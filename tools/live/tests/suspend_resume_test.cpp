// Connections taken off the event loop and put back: an idle event stream
// and a request waiting for its action are suspended, and whatever brings
// their answer resumes them; a resumed stream's send deadline starts
// afresh; the action queue's bound. No server: the pause is the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "action_runner.h"
#include "event_stream.h"

namespace ktcap::live {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// Counts the suspends and resumes of one connection.
struct PauseCounts {
  std::atomic<int> suspends{0};
  std::atomic<int> resumes{0};
};

class CountingPause final : public ConnectionPause {
 public:
  explicit CountingPause(std::shared_ptr<PauseCounts> counts) : counts(std::move(counts)) {}
  void suspend() override { ++counts->suspends; }
  void resume() override { ++counts->resumes; }

 private:
  const std::shared_ptr<PauseCounts> counts;
};

// A stream over its own queue, woken by that queue as the server wires it.
struct CountedStream {
  CountedStream() {
    auto* raw = stream.get();
    queue->setWaker([raw] { raw->wake(); });
  }
  ~CountedStream() {
    queue->setWaker(nullptr);
    stream->finish();
  }
  // Reads what the stream has now; "" when it suspended.
  std::string read() {
    char buffer[256];
    const ssize_t got = stream->read(buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  void push(const std::string& text) {
    StreamMessage m;
    m.text = std::make_shared<const std::string>(text);
    queue->push(m);
  }

  std::shared_ptr<PauseCounts> counts = std::make_shared<PauseCounts>();
  std::shared_ptr<ClientQueue> queue = std::make_shared<ClientQueue>(8);
  std::unique_ptr<EventStream> stream =
      std::make_unique<EventStream>(std::make_unique<CountingPause>(counts), queue, "first\n");
};

TEST(EventStream, AnIdleStreamIsSuspendedAndWhatComesNextResumesIt) {
  CountedStream s;
  EXPECT_EQ(s.read(), "first\n");
  EXPECT_EQ(s.read(), "");  // nothing waits: off the event loop
  EXPECT_EQ(s.counts->suspends, 1);
  EXPECT_EQ(s.counts->resumes, 0);
  s.push("one\n");
  EXPECT_EQ(s.counts->resumes, 1) << "a message came for a suspended stream, which stayed so";
  EXPECT_EQ(s.read(), "one\n");
  s.push("two\n");  // not suspended: nothing to resume
  EXPECT_EQ(s.counts->resumes, 1);
  EXPECT_EQ(s.read(), "two\n");
  EXPECT_EQ(s.read(), "");
  s.queue->close(false);  // the end resumes it too
  EXPECT_EQ(s.counts->resumes, 2);
  EXPECT_EQ(s.counts->suspends, 2);
}

// A stream that waited suspended for longer than the send deadline is not
// cut off as stalled once it has something to send again: the deadline
// counts from its resume, whether a message or the keep-alive resumed it.
TEST(EventStream, AResumedStreamsSendDeadlineStartsAtItsResume) {
  {
    CountedStream s;
    s.read();
    EXPECT_EQ(s.read(), "");
    const Clock::time_point suspendedAt = Clock::now();
    const Clock::time_point dueAt = suspendedAt + kKeepAlive;
    EXPECT_FALSE(s.stream->tick(dueAt));  // resumed for the keep-alive line
    EXPECT_EQ(s.counts->resumes, 1);
    EXPECT_FALSE(s.stream->tick(dueAt + kSendDeadline - milliseconds(1)))
        << "cut off as stalled right after its keep-alive resume";
    EXPECT_TRUE(s.stream->tick(dueAt + kSendDeadline));  // the line was never taken
  }
  CountedStream s;
  s.read();
  EXPECT_EQ(s.read(), "");
  std::this_thread::sleep_for(milliseconds(5));  // the resume comes later than the suspend
  const Clock::time_point beforeResume = Clock::now();
  s.push("one\n");
  ASSERT_EQ(s.counts->resumes, 1);
  EXPECT_FALSE(s.stream->tick(beforeResume + kSendDeadline - milliseconds(1)))
      << "cut off as stalled right after a message resumed it";
  EXPECT_TRUE(s.stream->tick(Clock::now() + kSendDeadline));
}

std::shared_ptr<PendingAction> countedAction(const std::shared_ptr<PauseCounts>& counts,
                                             std::function<ActionResult()> work) {
  return std::make_shared<PendingAction>(std::make_unique<CountingPause>(counts), std::move(work));
}

TEST(ActionRunner, ARequestWaitingForItsActionIsResumedWithTheAnswer) {
  ActionRunner runner;
  ASSERT_TRUE(runner.start());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  const auto counts = std::make_shared<PauseCounts>();
  const auto action = countedAction(counts, [released, started]() -> ActionResult {
    started->set_value();
    released.wait_for(kDeadline);
    return {409, "refused"};
  });
  ASSERT_TRUE(runner.submit(action));
  ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready);
  ActionResult result;
  EXPECT_FALSE(action->take(&result));  // not done: the connection waits off the loop
  EXPECT_EQ(counts->suspends, 1);
  release.set_value();
  runner.stop();  // lets the running action finish, and joins
  EXPECT_EQ(counts->resumes, 1) << "the action ended, its request stayed suspended";
  ASSERT_TRUE(action->take(&result));
  EXPECT_EQ(result.status, 409);
  EXPECT_EQ(counts->suspends, 1);
}

TEST(ActionRunner, TakesUpToItsBoundAndAnswersTheQueuedAtItsStop) {
  ActionRunner runner;  // not started: nothing leaves the queue
  const auto counts = std::make_shared<PauseCounts>();
  std::atomic<int> ran{0};
  std::vector<std::shared_ptr<PendingAction>> actions;
  for (std::size_t i = 0; i <= kMaxQueuedActions; ++i) {
    actions.push_back(countedAction(counts, [&ran] {
      ++ran;
      return ActionResult{};
    }));
  }
  for (std::size_t i = 0; i < kMaxQueuedActions; ++i) {
    EXPECT_TRUE(runner.submit(actions[i])) << "action " << i + 1;
  }
  EXPECT_FALSE(runner.submit(actions.back())) << "one past the bound was queued";
  ActionResult result;
  EXPECT_FALSE(actions.front()->take(&result));
  runner.stop();
  for (std::size_t i = 0; i < kMaxQueuedActions; ++i) {
    ASSERT_TRUE(actions[i]->take(&result)) << "action " << i + 1;
    EXPECT_EQ(result.status, 503);
  }
  EXPECT_EQ(counts->resumes, 1);  // the one suspended
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(runner.submit(actions.back()));  // stopped
}

}  // namespace
}  // namespace ktcap::live
