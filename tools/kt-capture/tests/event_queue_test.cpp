// The main thread's queue: events and tasks come out apart, each in the
// order it went in, and a task wakes the main thread like an event does.
#include "session/event_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include "counting_wakeup.h"

namespace ktcap {
namespace {

TEST(EventQueue, TasksAndEventsComeOutApartEachInOrder) {
  kttest::CountingWakeupEnv env;
  EventQueue queue(Clock::now(), 0);
  ASSERT_TRUE(queue.open().ok());
  ASSERT_NE(env.last, nullptr);
  std::vector<int> ran;
  queue.pushTask([&] { ran.push_back(1); });
  EXPECT_EQ(env.last->take(), 1);
  Event plug;
  plug.sensorId = "a";
  queue.push(std::move(plug));
  queue.pushTask([&] { ran.push_back(2); });
  EXPECT_EQ(env.last->take(), 2);

  const std::vector<Event> events = queue.takeAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sensorId, "a");
  for (auto& task : queue.takeTasks()) task();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue.takeTasks().empty());
  EXPECT_TRUE(queue.takeAll().empty());
}

TEST(EventQueue, ATaskLeftAtTheEndIsDestroyedUnrun) {
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  {
    EventQueue queue(Clock::now(), 0);
    ASSERT_TRUE(queue.open().ok());
    queue.pushTask([witness] { ++*witness; });
    witness.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ktcap
