// listener_fixture.h - the fixture of the control socket tests: a listener
// on a socket in a fresh folder for every test, and clients for it.
#ifndef KTSIM_TESTS_LISTENER_FIXTURE_H
#define KTSIM_TESTS_LISTENER_FIXTURE_H

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim_test_util.h"
#include "testing/LineClient.h"
#include "testing/Png.h"
#include "testing/Threads.h"

namespace ktsim_test {

using Client = kt::test::LineClient;
using kt::test::pngShowingGray;
using kt::test::threadsNamed;
using kt::test::writePng;

constexpr const char* kListenerThread = "ktsim-listen";

// Every test gets a listener on a socket in a fresh folder, and a client.
class ListenerTest : public SimTest {
 protected:
  TempDir dir{"ktsim-sock"};
  std::string socketPath;

  void SetUp() override {
    SimTest::SetUp();
    ASSERT_TRUE(dir.ok());
    socketPath = dir / "ctl.sock";
    ASSERT_EQ(ktsim_listen(socketPath.c_str()), 0);
  }
  void TearDown() override {
    ktsim_stop_listening();
    SimTest::TearDown();
  }
  std::unique_ptr<Client> connect() {
    auto client = Client::connect(socketPath);
    EXPECT_NE(client, nullptr) << std::strerror(errno);
    return client;
  }
  // The next capture's pixels on this scanner, finger placed by the API.
  std::vector<unsigned char> capture(const char* id, int* width = nullptr, int* height = nullptr) {
    std::vector<unsigned char> pixels = kt::test::captureWithFinger(id, width, height);
    EXPECT_FALSE(pixels.empty()) << "no capture on " << id;
    return pixels;
  }
};

}  // namespace ktsim_test

#endif  // KTSIM_TESTS_LISTENER_FIXTURE_H
