// A viewer's bounded queue: what stays, what goes, and the waits.
#include "client_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/Threads.h"

namespace ktcap::live {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// "iA1" is an image notice of sensor A, "cA1" its card, "uA" its unplug,
// "s3" another state message; the text is the label.
StreamMessage message(const std::string& label) {
  StreamMessage m;
  m.image = label[0] == 'i';
  m.card = label[0] == 'c';
  m.sensorId = label[0] == 's' ? "" : label.substr(1, 1);
  m.text = std::make_shared<const std::string>(label);
  return m;
}

std::vector<std::string> drain(ClientQueue& queue) {
  std::vector<std::string> labels;
  StreamMessage m;
  while (queue.pop(steady_clock::now(), &m) == ClientQueue::Take::Message)
    labels.push_back(*m.text);
  return labels;
}

struct QueueCase {
  const char* name;
  std::size_t capacity;
  std::vector<std::string> pushed;
  std::vector<std::string> left;
  long dropped;
  bool cutOff;
};

TEST(ClientQueue, DropsOldImagesNeverState) {
  const QueueCase cases[] = {
      {"all fit", 4, {"s1", "iA1", "s2"}, {"s1", "iA1", "s2"}, 0, false},
      {"newer image of a sensor replaces its older one",
       8,
       {"iA1", "s1", "iA2"},
       {"s1", "iA2"},
       1,
       false},
      {"other sensors' images stay", 8, {"iA1", "iB1", "iA2"}, {"iB1", "iA2"}, 1, false},
      {"full: the oldest image goes for state",
       3,
       {"iA1", "iB1", "s1", "s2"},
       {"iB1", "s1", "s2"},
       1,
       false},
      {"full: the oldest image goes for an image",
       3,
       {"iA1", "s1", "iB1", "iC1"},
       {"s1", "iB1", "iC1"},
       1,
       false},
      {"full of state: a new image is dropped", 2, {"s1", "s2", "iA1"}, {"s1", "s2"}, 1, false},
      {"full of state and more state: cut off", 2, {"s1", "s2", "s3"}, {}, 0, true},
      {"nothing after a cut-off", 1, {"s1", "s2", "iA1", "s3"}, {}, 0, true},
      {"a newer card of a sensor replaces its older one",
       8,
       {"cA1", "cB1", "iA1", "cA2"},
       {"cB1", "iA1", "cA2"},
       0,
       false},
      {"a card after its sensor's unplug stays",
       8,
       {"cA1", "uA", "cA2"},
       {"cA1", "uA", "cA2"},
       0,
       false},
      {"a flood of one sensor's cards never cuts off",
       2,
       {"cA1", "cA2", "cA3", "cA4"},
       {"cA4"},
       0,
       false},
  };
  for (const QueueCase& c : cases) {
    ClientQueue queue(c.capacity);
    for (const std::string& label : c.pushed) queue.push(message(label));
    EXPECT_EQ(queue.droppedImages(), c.dropped) << c.name;
    EXPECT_EQ(queue.overflowed(), c.cutOff) << c.name;
    EXPECT_EQ(drain(queue), c.left) << c.name;
    StreamMessage m;
    EXPECT_EQ(queue.pop(steady_clock::now(), &m),
              c.cutOff ? ClientQueue::Take::Closed : ClientQueue::Take::Timeout)
        << c.name;
  }
}

TEST(ClientQueue, PopWaitsUntilItsDeadline) {
  ClientQueue queue(4);
  StreamMessage m;
  const auto before = steady_clock::now();
  EXPECT_EQ(queue.pop(before + milliseconds(30), &m), ClientQueue::Take::Timeout);
  EXPECT_GE(steady_clock::now() - before, milliseconds(30));
}

TEST(ClientQueue, PushWakesAWaitingReader) {
  ClientQueue queue(4);
  // Pushes once the reader sleeps in its pop.
  const pid_t reader = kt::test::currentThreadId();
  std::thread writer([&queue, reader] {
    EXPECT_TRUE(kt::test::waitUntilBlocked(reader));
    queue.push(message("s1"));
  });
  StreamMessage m;
  EXPECT_EQ(queue.pop(steady_clock::now() + std::chrono::seconds(30), &m),
            ClientQueue::Take::Message);
  EXPECT_EQ(*m.text, "s1");
  writer.join();
}

TEST(ClientQueue, WakesItsStreamAfterEveryPushAndClose) {
  ClientQueue queue(4);
  int wakes = 0;
  queue.setWaker([&queue, &wakes] {
    ++wakes;
    EXPECT_GE(queue.size(), 0u);  // called without the queue's lock
  });
  queue.push(message("s1"));
  queue.push(message("iA1"));
  queue.close(true);
  EXPECT_EQ(wakes, 3);
}

TEST(ClientQueue, CloseDrainsOrNot) {
  for (const bool drainFirst : {true, false}) {
    ClientQueue queue(4);
    queue.push(message("s1"));
    queue.close(drainFirst);
    queue.push(message("s2"));  // after the close: ignored
    StreamMessage m;
    const auto far = steady_clock::now() + std::chrono::seconds(30);
    if (drainFirst) {
      ASSERT_EQ(queue.pop(far, &m), ClientQueue::Take::Message);
      EXPECT_EQ(*m.text, "s1");
    }
    EXPECT_EQ(queue.pop(far, &m), ClientQueue::Take::Closed) << drainFirst;
  }
}

}  // namespace
}  // namespace ktcap::live
