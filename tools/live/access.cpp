#include "access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/decimal.h"

namespace ktcap::live {

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Status parseListenAddress(const std::string& text, ListenAddress* out) {
  ListenAddress address;
  std::string host = "127.0.0.1";
  std::string port = text;
  bool ipv6 = false;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Status::error("--serve '" + text +
                           "': an IPv6 address goes in brackets before the port, [::1]:8080");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    ipv6 = true;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  if (!parseDecimal(port, 0, 65535, &address.port)) {
    return Status::error("--serve '" + text + "': the port must be a number from 0 to 65535");
  }
  if (lower(host) == "localhost") host = "127.0.0.1";
  unsigned char bytes[16];
  if (ipv6) {
    if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) {
      return Status::error("--serve '" + text + "': '" + host + "' is not an IPv6 address");
    }
    static const unsigned char kAny[16] = {};
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(bytes, kAny, 16) == 0) {
      return Status::error(
          "--serve '" + text +
          "': [::] is every address; name the one the page is opened at (the Host check "
          "needs it)");
    }
    // ::ffff:a.b.c.d is an IPv4 address (::ffff:0.0.0.0 every one of them).
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMapped, 12) == 0) {
      return Status::error(
          "--serve '" + text +
          "': that is an IPv4 address in IPv6 form; write it as IPv4 (0.0.0.0, every "
          "address, is refused)");
    }
    address.loopback = std::memcmp(bytes, kLoopback, 16) == 0;
    char canonical[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, canonical, sizeof canonical);
    address.host = canonical;
  } else {
    if (inet_pton(AF_INET, host.c_str(), bytes) != 1) {
      return Status::error(
          "--serve '" + text + "': '" + host +
          "' is not an IPv4 address (a dotted quad such as 127.0.0.1, or localhost)");
    }
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
      return Status::error(
          "--serve '" + text +
          "': 0.0.0.0 is every address; name the one the page is opened at (the Host "
          "check needs it)");
    }
    address.loopback = bytes[0] == 127;
    char canonical[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, bytes, canonical, sizeof canonical);
    address.host = canonical;
  }
  address.ipv6 = ipv6;
  *out = address;
  return Status();
}

std::string hostAndPort(const std::string& host, bool ipv6, int port) {
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string makeToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::vector<std::string> allowedHosts(const ListenAddress& address, int port) {
  std::vector<std::string> hosts{hostAndPort(address.host, address.ipv6, port)};
  if (port == 80) hosts.push_back(address.ipv6 ? "[" + address.host + "]" : address.host);
  return hosts;
}

bool sameSecret(const std::string& a, const std::string& b) {
  // The length is not secret (every token has 64 digits); the contents are.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

AccessPolicy::AccessPolicy(std::string token, std::vector<std::string> hosts)
    : expectedToken(std::move(token)), allowed([&hosts] {
        for (std::string& host : hosts) host = lower(host);
        return hosts;
      }()) {}

bool AccessPolicy::hostAllowed(const std::string& host) const {
  const std::string wanted = lower(host);
  for (const std::string& candidate : allowed) {
    if (candidate == wanted) return true;
  }
  return false;
}

AccessDecision AccessPolicy::check(const RequestFacts& request) const {
  if (request.host.empty() || !hostAllowed(request.host)) {
    return {false, "the Host header does not name this server's address"};
  }
  if (expectedToken.empty() || request.token.empty() || !sameSecret(request.token, expectedToken)) {
    return {false, "a valid access token is needed: open the URL kt-capture printed"};
  }
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (request.changesState || !read) {
    if (request.method != "POST") return {false, "a change takes a POST request"};
    if (!request.hasOrigin || lower(request.origin) != "http://" + lower(request.host)) {
      return {false, "a change must come from the live view's own page (Origin)"};
    }
  }
  return {true, std::string()};
}

}  // namespace ktcap::live
