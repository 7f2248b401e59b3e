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
#include "socket_test_util.h"

namespace ktsim_test {

// Every test gets a listener on a socket in a fresh folder, and a client.
class ListenerTest : public SimTest {
 protected:
  TempDir dir;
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
  std::unique_ptr<Client> Connect() {
    auto client = Client::Connect(socketPath);
    EXPECT_NE(client, nullptr) << std::strerror(errno);
    return client;
  }
  // The next capture's pixels on this scanner, finger placed by the API.
  std::vector<unsigned char> Capture(const char* id, int* width = nullptr, int* height = nullptr) {
    KtSimHandle h = ktsim_find(id);
    EXPECT_NE(h, nullptr) << id;
    ktsim_set_finger(h, 1);
    EXPECT_EQ(UFS_CaptureSingleImage(h), 0);
    ktsim_set_finger(h, 0);
    return ReadImage(h, width, height);
  }
};

}  // namespace ktsim_test

#endif  // KTSIM_TESTS_LISTENER_FIXTURE_H
