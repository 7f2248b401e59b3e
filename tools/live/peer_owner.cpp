#include "peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ktcap::live {

namespace {

// The address's four 32-bit words as the kernel keeps them (network
// order), IPv4 in the first; its port in network order.
struct Endpoint {
  std::uint32_t words[4] = {0, 0, 0, 0};
  std::uint16_t port = 0;
  bool ipv6 = false;
};

bool endpointOf(const sockaddr* address, Endpoint* out) {
  if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    out->words[0] = in4->sin_addr.s_addr;
    out->port = in4->sin_port;
    out->ipv6 = false;
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(out->words, &in6->sin6_addr, sizeof out->words);
    out->port = in6->sin6_port;
    out->ipv6 = true;
    return true;
  }
  return false;
}

// A socket that still carries a connection: not a listener, not the
// leftover of one closed already (a TIME_WAIT entry has no owner) and not a
// half-open request.
bool connectedState(unsigned state) {
  return state != TCP_LISTEN && state != TCP_TIME_WAIT && state != TCP_CLOSE &&
         state != 12 /* TCP_NEW_SYN_RECV */;
}

// One exact lookup through sock_diag. nullopt when netlink is unavailable
// or answers with an error; `answered` says whether the kernel answered at
// all (then its "no such socket" is final).
std::optional<uid_t> askNetlink(const Endpoint& peer, const Endpoint& local, bool* answered) {
  *answered = false;
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message;
  std::memset(&message, 0, sizeof message);  // the padding too: all of it goes to the kernel
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = peer.ipv6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.port;
  message.request.id.idiag_dport = local.port;
  std::memcpy(message.request.id.idiag_src, peer.words, sizeof peer.words);
  std::memcpy(message.request.id.idiag_dst, local.words, sizeof local.words);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[8192];
    ssize_t length = 0;
    do {
      length = recv(fd, buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
         length > 0 && NLMSG_OK(reply, static_cast<unsigned>(length));
         reply = NLMSG_NEXT(reply, length)) {
      if (reply->nlmsg_type == NLMSG_ERROR) {
        // ENOENT: no such socket, a final answer. Anything else (the
        // family's module missing, a kernel without exact lookups): ask
        // /proc instead.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
        if (reply->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error == -ENOENT) {
          *answered = true;
        }
        break;
      }
      if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      *answered = true;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // The socket found must be the peer's own end of this connection.
      if (found->id.idiag_sport == peer.port && found->id.idiag_dport == local.port &&
          connectedState(found->idiag_state)) {
        owner = found->idiag_uid;
      }
      break;
    }
  }
  ::close(fd);
  return owner;
}

std::string procAddress(const std::uint32_t* words, int count, std::uint16_t port) {
  char text[48];
  int used = 0;
  for (int i = 0; i < count; ++i) {
    used += std::snprintf(text + used, sizeof text - used, "%08X", words[i]);
  }
  std::snprintf(text + used, sizeof text - used, ":%04X", ntohs(port));
  return text;
}

// The owner of the line whose local address is `peer` and remote `local`
// in one of /proc/net/tcp's tables.
std::optional<uid_t> scanProc(const char* path, const std::string& peer, const std::string& local) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    if (own != peer || remote != local) continue;
    if (!connectedState(static_cast<unsigned>(std::stoul(state, nullptr, 16)))) continue;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

bool isLoopbackAddress(const sockaddr* address) {
  Endpoint where;
  if (!endpointOf(address, &where)) return false;
  if (!where.ipv6) return (ntohl(where.words[0]) >> 24) == 127;
  const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(in6)) return true;
  return IN6_IS_ADDR_V4MAPPED(in6) && (ntohl(where.words[3]) >> 24) == 127;
}

std::optional<uid_t> peerOwner(const sockaddr* peer, const sockaddr* local) {
  Endpoint from, to;
  if (!endpointOf(peer, &from) || !endpointOf(local, &to) || from.ipv6 != to.ipv6) {
    return std::nullopt;
  }
  bool answered = false;
  const std::optional<uid_t> owner = askNetlink(from, to, &answered);
  if (owner || answered) return owner;
  return peerOwnerFromProc(peer, local);
}

std::optional<uid_t> peerOwnerFromProc(const sockaddr* peer, const sockaddr* local) {
  Endpoint from, to;
  if (!endpointOf(peer, &from) || !endpointOf(local, &to) || from.ipv6 != to.ipv6) {
    return std::nullopt;
  }
  if (from.ipv6) {
    return scanProc("/proc/net/tcp6", procAddress(from.words, 4, from.port),
                    procAddress(to.words, 4, to.port));
  }
  if (auto owner = scanProc("/proc/net/tcp", procAddress(from.words, 1, from.port),
                            procAddress(to.words, 1, to.port))) {
    return owner;
  }
  // An IPv6 socket connected to an IPv4 address lists it in its mapped form.
  const std::uint32_t mapped = htonl(0xffff);
  const std::uint32_t peerWords[4] = {0, 0, mapped, from.words[0]};
  const std::uint32_t localWords[4] = {0, 0, mapped, to.words[0]};
  return scanProc("/proc/net/tcp6", procAddress(peerWords, 4, from.port),
                  procAddress(localWords, 4, to.port));
}

}  // namespace ktcap::live
