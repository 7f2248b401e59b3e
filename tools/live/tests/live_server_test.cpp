// The live view's server in this process, with short deadlines, against a
// client on a raw socket: every request head and body is held to its
// deadline, and stop() ends the event streams before the server goes. The
// Content-Length bound beside them.
#include "live_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_reply.h"
#include "testing/Deadline.h"

namespace ktcap::live {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Held much longer than this past a deadline of kShort, a connection is
// taken to be held for good.
constexpr milliseconds kShort{200};
constexpr auto kHeldForGood = std::chrono::seconds(5);

class NoCapture : public CaptureActions {
 public:
  ActionResult startCapture(const std::string&) override { return {}; }
  ActionResult stopCapture(const std::string&) override { return {}; }
};

class Client {
 public:
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads for up to `wait`; false once the server has closed.
  bool read(milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // Reads until `text` has come or the server closed, within `wait`.
  bool readUntil(const std::string& text, std::chrono::seconds wait) {
    const auto end = Clock::now() + wait;
    while (received.find(text) == std::string::npos && Clock::now() < end) {
      if (!read(milliseconds(50))) break;
    }
    return received.find(text) != std::string::npos;
  }
  // Sends `bytes` one at a time, one every 50 ms, until the server closes
  // the connection; how long that took, or kHeldForGood when it did not.
  Clock::duration trickleUntilClosed(const std::string& bytes) {
    const auto begun = Clock::now();
    for (std::size_t at = 0; Clock::now() - begun < kHeldForGood; at = (at + 1) % bytes.size()) {
      if (!send(bytes.substr(at, 1)) || !read(milliseconds(50))) return Clock::now() - begun;
    }
    return kHeldForGood;
  }

  bool connected = false;
  std::string received;

 private:
  int fd = -1;
};

class LiveServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start());
    ListenAddress address;
    address.host = "127.0.0.1";
    const Status started = server.start(address, nullptr);
    ASSERT_TRUE(started.ok()) << started.message();
    const std::string url = server.url();
    token = url.substr(url.find("token=") + 6);
    host = "127.0.0.1:" + std::to_string(server.port());
  }
  void TearDown() override {
    hub.end("the test is over");
    server.stop();
  }
  std::string head(const std::string& method, const std::string& path,
                   const std::string& more = "") const {
    return method + " " + path + "?token=" + token + " HTTP/1.1\r\nHost: " + host +
           "\r\nOrigin: http://" + host + "\r\n" + more + "\r\n";
  }

  LiveHub hub{RunInfo{}};
  NoCapture capture;
  LiveServer server{hub, capture, WatchDeadlines{kShort, kShort}};
  std::string token;
  std::string host;
};

TEST_F(LiveServerTest, HoldsEveryRequestHeadAndBodyToItsDeadline) {
  struct Case {
    const char* name;
    std::string answered;  // a whole request, answered first on a kept connection; "" for none
    std::string sent;      // then sent whole
    std::string trickled;  // then a byte at a time
  };
  const Case cases[] = {
      {"the first head", "", "", head("GET", "/api/state")},
      {"a body", "", head("POST", "/api/stop", "Content-Length: 4000\r\n"), "{\"sensor\":"},
      // An answer to a GET closes its connection; one to an action keeps it.
      {"the next head on a kept-alive connection",
       head("POST", "/api/stop", "Content-Length: 14\r\n") + "{\"sensor\":\"x\"}", "",
       head("GET", "/api/state")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    ASSERT_TRUE(client.connected);
    if (!c.answered.empty()) {
      ASSERT_TRUE(client.send(c.answered));
      ASSERT_TRUE(client.readUntil("{\"ok\":true}", std::chrono::seconds(30))) << client.received;
      ASSERT_EQ(client.received.find("Connection: close"), std::string::npos) << client.received;
    }
    if (!c.sent.empty()) {
      ASSERT_TRUE(client.send(c.sent));
    }
    const auto held = client.trickleUntilClosed(c.trickled);
    EXPECT_LT(held, kHeldForGood) << "held open for "
                                  << std::chrono::duration_cast<milliseconds>(held).count()
                                  << " ms past its deadline of " << kShort.count() << " ms";
  }
}

TEST_F(LiveServerTest, StopEndsEveryEventStreamBeforeTheServerGoes) {
  Client viewer(server.port());
  ASSERT_TRUE(viewer.connected);
  ASSERT_TRUE(viewer.send(head("GET", "/api/events")));
  ASSERT_TRUE(viewer.readUntil("event: snapshot", std::chrono::seconds(30))) << viewer.received;
  // The stream is idle now, suspended; the hub has not ended.
  EXPECT_TRUE(kt::test::finishesWithin([this] { server.stop(); }, std::chrono::seconds(30)));
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end && viewer.read(milliseconds(50))) {
  }
  // The last chunk of the stream: it ended, it was not cut off.
  const std::string last = "\r\n0\r\n\r\n";
  ASSERT_GE(viewer.received.size(), last.size());
  EXPECT_EQ(viewer.received.substr(viewer.received.size() - last.size()), last)
      << viewer.received.substr(viewer.received.size() > 200 ? viewer.received.size() - 200 : 0);
}

TEST(ContentLength, TakesOnlyPlainDecimalNumbersOfAtMostTwelveDigits) {
  struct Case {
    const char* text;
    bool taken;
    std::size_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"4096", true, 4096},
      {"999999999999", true, 999999999999u},
      {"000000000012", true, 12},
      {"1000000000000", false, 0},         // 13 digits
      {"18446744073709551617", false, 0},  // 2^64 + 1, which wraps to 1
      {"36893488147419103232", false, 0},  // 2^65, which wraps to 0
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    std::size_t value = 12345;
    EXPECT_EQ(contentLength(c.text, &value), c.taken) << '"' << c.text << '"';
    EXPECT_EQ(value, c.taken ? c.value : 12345u) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace ktcap::live
