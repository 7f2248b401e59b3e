// One client's protocol state on its own (no socket): the replies it
// queues are bounded while they queue. Built with the simulator's sources,
// as the command fuzzer's replay is, since Connection is not exported.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "ktsim.h"

namespace {

// A client that sends 64 KiB of commands in one piece and reads none of
// the replies costs the reply limit and one reply, not a reply for each of
// its 13,107 lines; the lines held back run, in order, as it reads.
TEST(ConnectionTest, QueuedRepliesAreBoundedWhileTheyQueue) {
  ktsim_reset();
  for (int i = 0; i < 10; ++i) {
    const std::string id = "SIM-L-" + std::string(40, static_cast<char>('a' + i));
    ASSERT_NE(ktsim_attach(id.c_str(), 4, 4, 500), nullptr);
  }
  const std::string line = "list\n";
  const size_t lines = 65536 / line.size();
  std::string burst;
  for (size_t i = 0; i < lines; ++i) burst += line;
  const std::string oneReply = ktsim::runCommand("list", nullptr) + "\n";
  constexpr size_t kLimit = 65536;

  ktsim::Connection connection(kLimit);
  std::string replies;
  connection.receive(reinterpret_cast<const unsigned char*>(burst.data()), burst.size(), &replies);
  EXPECT_LE(replies.size(), kLimit + oneReply.size());
  EXPECT_TRUE(connection.holding());
  size_t answered = 0;
  for (int round = 0; round < 1000 && !replies.empty(); ++round) {
    for (size_t at = 0; (at = replies.find('\n', at)) != std::string::npos; ++at) ++answered;
    EXPECT_EQ(replies.rfind(oneReply, 0), 0u);
    replies.clear();  // the client read them
    connection.resume(&replies);
    EXPECT_LE(replies.size(), kLimit + oneReply.size());
  }
  EXPECT_FALSE(connection.holding());
  EXPECT_EQ(answered, lines);

  // A close while lines are held: they run first, then the close.
  ktsim::Connection closing(kLimit);
  replies.clear();
  closing.receive(reinterpret_cast<const unsigned char*>(burst.data()), burst.size(), &replies);
  ASSERT_TRUE(closing.holding());
  closing.finish(&replies);
  EXPECT_EQ(replies.size(), lines * oneReply.size());
  EXPECT_TRUE(closing.closed());
  ktsim_reset();
}

}  // namespace
