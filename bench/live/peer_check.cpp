// kt-live-peer-bench: what the live view's check of a loopback peer's owner
// costs a connection. In alternate rounds, a client connects to a listener
// on 127.0.0.1 and the server accepts and closes, as a plain server would;
// or the server also asks who owns the client's socket (peer_owner.h)
// before it closes. Prints one JSON object: microseconds per connection
// each way, the check's own cost (the median of the rounds' differences),
// and the check alone, timed call by call (median and the slowest).
//
//   kt-live-peer-bench [--quick] [--rounds N] [--connections N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_owner.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Listener {
  int fd = -1;
  sockaddr_in address{};
};

bool listenOnLoopback(Listener* out) {
  out->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  out->address.sin_family = AF_INET;
  out->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof out->address;
  return out->fd >= 0 && bind(out->fd, reinterpret_cast<sockaddr*>(&out->address), length) == 0 &&
         listen(out->fd, 1024) == 0 &&
         getsockname(out->fd, reinterpret_cast<sockaddr*>(&out->address), &length) == 0;
}

// One round of `count` connections; the seconds it took. Each check's own
// time goes to `checks` when it is given.
double round(const Listener& listener, int count, bool check, std::vector<double>* checks,
             bool* allOwn) {
  const auto begun = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(&listener.address),
                sizeof listener.address) != 0) {
      std::perror("kt-live-peer-bench: connect");
      std::exit(1);
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int server = accept(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length);
    if (check) {
      const auto asked = Clock::now();
      const auto owner =
          ktcap::live::peerOwner(reinterpret_cast<const sockaddr*>(&peer),
                                 reinterpret_cast<const sockaddr*>(&listener.address));
      if (checks != nullptr) {
        checks->push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
      }
      if (!owner || *owner != geteuid()) *allOwn = false;
    }
    // The client closes first, so that TIME_WAIT is its own and the
    // server's side never runs short of anything.
    ::close(client);
    ::close(server);
  }
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  int connections = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      rounds = 3;
      connections = 200;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--connections" && i + 1 < argc) {
      connections = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kt-live-peer-bench [--quick] [--rounds N] [--connections N]\n");
      return 2;
    }
  }
  Listener listener;
  if (!listenOnLoopback(&listener)) {
    std::perror("kt-live-peer-bench: listen");
    return 1;
  }
  bool allOwn = true;
  round(listener, connections / 4, true, nullptr, &allOwn);  // warm-up
  std::vector<double> plain, checked, differences, checks;
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so that neither way always runs second.
    double withCheck = 0, without = 0;
    if (r % 2 == 0) {
      without = round(listener, connections, false, nullptr, &allOwn);
      withCheck = round(listener, connections, true, &checks, &allOwn);
    } else {
      withCheck = round(listener, connections, true, &checks, &allOwn);
      without = round(listener, connections, false, nullptr, &allOwn);
    }
    plain.push_back(without * 1e6 / connections);
    checked.push_back(withCheck * 1e6 / connections);
    differences.push_back((withCheck - without) * 1e6 / connections);
  }
  ::close(listener.fd);
  std::printf(
      "{\"rounds\": %d, \"connectionsPerRound\": %d, \"plainUsPerConnection\": %.1f, "
      "\"checkedUsPerConnection\": %.1f, \"checkCostUs\": %.1f, \"checkMedianUs\": %.1f, "
      "\"checkMaxUs\": %.1f, \"allOwn\": %s}\n",
      rounds, connections, median(plain), median(checked), median(differences), median(checks),
      checks.empty() ? 0.0 : *std::max_element(checks.begin(), checks.end()),
      allOwn ? "true" : "false");
  return allOwn ? 0 : 1;
}
