// Who is at the other end of a loopback connection: the socket's owner,
// found through netlink and through /proc, over IPv4, IPv6 and IPv4 in an
// IPv6 socket; nobody once the peer is gone.
#include "peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ktcap::live {
namespace {

sockaddr_storage addressOf(int family, const char* text, int port = 0) {
  sockaddr_storage where{};
  if (family == AF_INET) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, text, &in4->sin_addr);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, text, &in6->sin6_addr);
  }
  return where;
}

const sockaddr* raw(const sockaddr_storage& where) {
  return reinterpret_cast<const sockaddr*>(&where);
}

TEST(PeerOwner, TellsLoopbackAddresses) {
  const struct {
    int family;
    const char* text;
    bool loopback;
  } cases[] = {
      {AF_INET, "127.0.0.1", true},
      {AF_INET, "127.255.0.9", true},
      {AF_INET, "128.0.0.1", false},
      {AF_INET, "10.0.0.1", false},
      {AF_INET6, "::1", true},
      {AF_INET6, "::ffff:127.0.0.2", true},
      {AF_INET6, "::ffff:192.168.1.5", false},
      {AF_INET6, "fe80::1", false},
      {AF_INET6, "::", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLoopbackAddress(raw(addressOf(c.family, c.text))), c.loopback) << c.text;
  }
}

// A listener, a client connected to it (an IPv6 socket to an IPv4 address
// when `mapped`) and the server's end, as accept() and getsockname() give
// the addresses.
struct Connection {
  Connection(int family, const char* host, bool mapped) {
    listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage where = addressOf(family, host);
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    EXPECT_EQ(bind(listener, raw(where), length), 0) << std::strerror(errno);
    EXPECT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    sockaddr_storage target =
        mapped ? addressOf(AF_INET6, (std::string("::ffff:") + host).c_str(), port)
               : addressOf(family, host, port);
    const int clientFamily = mapped ? AF_INET6 : family;
    client = socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, raw(target),
                      clientFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
              0)
        << std::strerror(errno);
    socklen_t peerLength = sizeof peer;
    server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    EXPECT_GE(server, 0);
  }
  ~Connection() {
    if (client >= 0) ::close(client);
    ::close(server);
    ::close(listener);
  }
  int listener = -1, client = -1, server = -1;
  sockaddr_storage local{}, peer{};
};

TEST(PeerOwner, FindsTheOwnerOfTheOtherEnd) {
  const struct {
    const char* name;
    int family;
    const char* host;
    bool mapped;
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", false},
      {"IPv4 from another loopback address's listener", AF_INET, "127.0.0.3", false},
      {"IPv6", AF_INET6, "::1", false},
      {"an IPv6 client to an IPv4 address", AF_INET, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(c.family, c.host, c.mapped);
    const sockaddr* peer = raw(connection.peer);
    const sockaddr* local = raw(connection.local);
    EXPECT_EQ(peerOwner(peer, local), geteuid());
    EXPECT_EQ(peerOwnerFromProc(peer, local), geteuid());
    // Once the peer has gone (its end closed first, and no longer
    // connected), nobody owns it.
    ::close(connection.client);
    connection.client = -1;
    ::close(connection.server);
    connection.server = -1;
    EXPECT_EQ(peerOwner(peer, local), std::nullopt);
    EXPECT_EQ(peerOwnerFromProc(peer, local), std::nullopt);
    connection.server = dup(connection.listener);  // for the destructor
  }
}

}  // namespace
}  // namespace ktcap::live
