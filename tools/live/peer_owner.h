// peer_owner.h - which local user is at the other end of a TCP connection
// that came in over loopback, so that the live view serves only its own
// user and closes everyone else's connections before reading a byte.
//
// The connection's other end is a socket on this machine: its owner is
// asked of the kernel through the sock_diag netlink interface (one exact
// lookup by the connection's addresses and ports, a few microseconds), and,
// where netlink is unavailable, read from /proc/net/tcp and /proc/net/tcp6.
// A peer that cannot be found (it has closed meanwhile, or neither source
// answers) counts as another user's: nothing is served to a peer that the
// server cannot name.
//
// Thread-safe: every call opens and closes what it reads.
#ifndef KT_TOOLS_LIVE_PEER_OWNER_H
#define KT_TOOLS_LIVE_PEER_OWNER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace ktcap::live {

// Whether `address` is a loopback one (127.0.0.0/8 or ::1; ::ffff:127.x
// too): its connection comes from this machine, and its owner can be asked.
bool isLoopbackAddress(const sockaddr* address);

// The user owning the socket whose own address is `peer` and whose other
// end is `local` (both AF_INET or both AF_INET6, as accept() and
// getsockname() give them), while it is still connected; nullopt when no
// such socket is found.
std::optional<uid_t> peerOwner(const sockaddr* peer, const sockaddr* local);

// The same, from /proc/net/tcp and /proc/net/tcp6 alone (the fallback; for
// tests and the benchmark).
std::optional<uid_t> peerOwnerFromProc(const sockaddr* peer, const sockaddr* local);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_PEER_OWNER_H
