// access.h - who may use the live view: the listening address, the run's
// token, and the checks every request passes before a handler sees it.
//
// The page can move scanners and write files, so the server trusts nothing
// about a request but what it can check here:
//   - the run's random token, from the printed URL (query `token`) or the
//     header X-KT-Token; compared in constant time;
//   - the Host header, which must name the listening address (a name that
//     merely resolves to it, as in DNS rebinding, is refused);
//   - for a state change: the method POST and an Origin equal to the page's
//     own ("http://" + the Host it was served under).
// Everything else gets 403.
#ifndef KT_TOOLS_LIVE_ACCESS_H
#define KT_TOOLS_LIVE_ACCESS_H

#include <string>
#include <vector>

#include "common/Status.h"

namespace ktcap::live {

// Where the live view listens: a literal address, never a wildcard.
struct ListenAddress {
  std::string host;  // "127.0.0.1", "192.168.1.5" or "::1" (no brackets)
  int port = 0;      // 0: any free port
  bool ipv6 = false;
  bool loopback = true;
};

// Parses --serve's value, "[ADDR:]PORT": PORT alone (0 for a free one)
// listens on 127.0.0.1; ADDR is an IPv4 literal, "localhost" (127.0.0.1) or
// an IPv6 literal in brackets. Every form of the wildcard (0.0.0.0, [::],
// [::ffff:0.0.0.0]) is refused, and so is any IPv4 address written as IPv6
// ([::ffff:a.b.c.d]): the Host check needs the one address the page is
// served from, in the one form it is named by. An error holds a one-line
// message.
Status parseListenAddress(const std::string& text, ListenAddress* out);

// "127.0.0.1:8080" or "[::1]:8080", as a Host header names it.
std::string hostAndPort(const std::string& host, bool ipv6, int port);

// 32 bytes from the kernel's random source (getrandom), as 64 hex digits.
// Returns "" when no random bytes could be had; the caller must not serve
// then.
std::string makeToken();

// What the checks look at in one request.
struct RequestFacts {
  std::string method;         // "GET", "POST", ...
  std::string host;           // the Host header; "" when absent
  bool hasOrigin = false;     // whether an Origin header came
  std::string origin;         // its value
  std::string token;          // from X-KT-Token, else the query's `token`; "" when none
  bool changesState = false;  // the path is one of the actions
};

struct AccessDecision {
  bool allowed = false;
  std::string reason;  // why not, for the 403 body
};

class AccessPolicy {
 public:
  // `hosts`: the Host values that name the listening address, e.g.
  // "127.0.0.1:8080"; compared without regard to case.
  AccessPolicy(std::string token, std::vector<std::string> hosts);

  // Any thread; the policy does not change after construction.
  AccessDecision check(const RequestFacts& request) const;
  // Whether a Host header names the listening address.
  bool hostMatches(const std::string& host) const { return hostAllowed(host); }

  const std::string& token() const { return expectedToken; }

 private:
  bool hostAllowed(const std::string& host) const;

  const std::string expectedToken;
  const std::vector<std::string> allowed;  // Host values, lower case
};

// The Host values a server bound to `address` (port already chosen) answers
// to: "ADDR:PORT", and the bare address for port 80. Not "localhost": the
// server listens on 127.0.0.1 only, and a browser may send that name to
// [::1] first, where another user could listen; the page is opened at the
// address it is served from.
std::vector<std::string> allowedHosts(const ListenAddress& address, int port);

// Compares without leaking through timing where the two first differ.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_ACCESS_H
