// The live view's request checks and --serve's address, as tables.
#include "access.h"

#include <gtest/gtest.h>

#include <set>

namespace ktcap::live {
namespace {

const std::string kToken(64, 'a');
const std::string kOther = std::string(63, 'a') + "b";

struct CheckCase {
  const char* name;
  RequestFacts request;
  bool allowed;
};

RequestFacts facts(const char* method, const char* host, const char* origin, std::string token,
                   bool changesState) {
  RequestFacts request;
  request.method = method;
  request.host = host;
  request.hasOrigin = origin != nullptr;
  request.origin = origin != nullptr ? origin : "";
  request.token = std::move(token);
  request.changesState = changesState;
  return request;
}

TEST(AccessPolicy, ChecksEveryRequest) {
  const AccessPolicy policy(kToken, {"127.0.0.1:8080"});
  const CheckCase cases[] = {
      {"page with token", facts("GET", "127.0.0.1:8080", nullptr, kToken, false), true},
      {"page at localhost, which is not bound on [::1]",
       facts("GET", "localhost:8080", nullptr, kToken, false), false},
      {"HEAD reads", facts("HEAD", "127.0.0.1:8080", nullptr, kToken, false), true},
      {"no token", facts("GET", "127.0.0.1:8080", nullptr, "", false), false},
      {"token one digit off", facts("GET", "127.0.0.1:8080", nullptr, kOther, false), false},
      {"token cut short", facts("GET", "127.0.0.1:8080", nullptr, kToken.substr(1), false), false},
      {"no Host", facts("GET", "", nullptr, kToken, false), false},
      {"rebinding name", facts("GET", "evil.example:8080", nullptr, kToken, false), false},
      {"other port", facts("GET", "127.0.0.1:8081", nullptr, kToken, false), false},
      {"action by POST from the page",
       facts("POST", "127.0.0.1:8080", "http://127.0.0.1:8080", kToken, true), true},
      {"action without Origin", facts("POST", "127.0.0.1:8080", nullptr, kToken, true), false},
      {"action from a foreign origin",
       facts("POST", "127.0.0.1:8080", "http://evil.example", kToken, true), false},
      {"action from the other loopback name",
       facts("POST", "127.0.0.1:8080", "http://localhost:8080", kToken, true), false},
      // The Origin must be the page's own exactly, not begin with it.
      {"action from a longer host",
       facts("POST", "127.0.0.1:8080", "http://127.0.0.1:8080.evil.example", kToken, true), false},
      {"action from a longer port",
       facts("POST", "127.0.0.1:8080", "http://127.0.0.1:80800", kToken, true), false},
      {"action from the page's origin with a path",
       facts("POST", "127.0.0.1:8080", "http://127.0.0.1:8080/", kToken, true), false},
      {"action from https", facts("POST", "127.0.0.1:8080", "https://127.0.0.1:8080", kToken, true),
       false},
      {"action from an opaque origin", facts("POST", "127.0.0.1:8080", "null", kToken, true),
       false},
      {"action by GET", facts("GET", "127.0.0.1:8080", "http://127.0.0.1:8080", kToken, true),
       false},
      {"action without token", facts("POST", "127.0.0.1:8080", "http://127.0.0.1:8080", "", true),
       false},
      {"PUT anywhere", facts("PUT", "127.0.0.1:8080", "http://127.0.0.1:8080", kToken, false),
       false},
      {"POST to a reading path from a foreign origin",
       facts("POST", "127.0.0.1:8080", "http://evil.example", kToken, false), false},
  };
  for (const CheckCase& c : cases) {
    const AccessDecision decision = policy.check(c.request);
    EXPECT_EQ(decision.allowed, c.allowed) << c.name;
    EXPECT_EQ(decision.reason.empty(), c.allowed) << c.name;
  }
}

// Every one of the 64 digits counts, wherever it is.
TEST(AccessPolicy, EveryDigitOfTheTokenCounts) {
  const std::string token = makeToken();
  ASSERT_EQ(token.size(), 64u);
  const AccessPolicy policy(token, {"127.0.0.1:8080"});
  EXPECT_TRUE(policy.check(facts("GET", "127.0.0.1:8080", nullptr, token, false)).allowed);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string wrong = token;
    wrong[i] = wrong[i] == '0' ? '1' : '0';
    EXPECT_FALSE(policy.check(facts("GET", "127.0.0.1:8080", nullptr, wrong, false)).allowed)
        << "digit " << i;
  }
}

TEST(AccessPolicy, RefusesEverythingWithoutAToken) {
  // A server whose token could not be made must not let an empty one in.
  const AccessPolicy policy("", {"127.0.0.1:8080"});
  EXPECT_FALSE(policy.check(facts("GET", "127.0.0.1:8080", nullptr, "", false)).allowed);
}

TEST(AccessPolicy, HostsNameTheListeningAddress) {
  ListenAddress loopback;
  loopback.host = "127.0.0.1";
  EXPECT_EQ(allowedHosts(loopback, 8080), (std::vector<std::string>{"127.0.0.1:8080"}));
  ListenAddress lan;
  lan.host = "192.168.1.5";
  lan.loopback = false;
  EXPECT_EQ(allowedHosts(lan, 80), (std::vector<std::string>{"192.168.1.5:80", "192.168.1.5"}));
  ListenAddress v6;
  v6.host = "::1";
  v6.ipv6 = true;
  EXPECT_EQ(allowedHosts(v6, 9000), (std::vector<std::string>{"[::1]:9000"}));
}

TEST(Token, IsSixtyFourHexDigitsAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string token = makeToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 16u);
}

struct AddressCase {
  const char* text;
  bool ok;
  const char* host;
  int port;
  bool loopback;
  bool ipv6;
};

TEST(ListenAddress, ParsesServeValues) {
  const AddressCase cases[] = {
      {"0", true, "127.0.0.1", 0, true, false},
      {"8080", true, "127.0.0.1", 8080, true, false},
      {"localhost:9000", true, "127.0.0.1", 9000, true, false},
      {"127.0.0.2:80", true, "127.0.0.2", 80, true, false},
      {"192.168.1.5:8080", true, "192.168.1.5", 8080, false, false},
      {"[::1]:8080", true, "::1", 8080, true, true},
      {"[fe80::1]:0", true, "fe80::1", 0, false, true},
      {"65535", true, "127.0.0.1", 65535, true, false},
      {"65536", false, "", 0, false, false},
      {"", false, "", 0, false, false},
      {"-1", false, "", 0, false, false},
      {"80x", false, "", 0, false, false},
      {"0.0.0.0:8080", false, "", 0, false, false},
      {"[::]:8080", false, "", 0, false, false},
      {"[0:0::0]:8080", false, "", 0, false, false},
      {"[::ffff:0.0.0.0]:8080", false, "", 0, false, false},
      {"[::ffff:127.0.0.1]:8080", false, "", 0, false, false},
      {"[::FFFF:0:0]:8080", false, "", 0, false, false},
      {"example.com:8080", false, "", 0, false, false},
      {"::1:8080", false, "", 0, false, false},
      {"[::1]8080", false, "", 0, false, false},
      {"1.2.3:80", false, "", 0, false, false},
  };
  for (const AddressCase& c : cases) {
    ListenAddress address;
    const ktcap::Status parsed = parseListenAddress(c.text, &address);
    const std::string& error = parsed.message();
    ASSERT_EQ(parsed.ok(), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find("--serve"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.loopback, c.loopback) << c.text;
    EXPECT_EQ(address.ipv6, c.ipv6) << c.text;
  }
}

}  // namespace
}  // namespace ktcap::live
