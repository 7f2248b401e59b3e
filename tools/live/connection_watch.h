// connection_watch.h - every open connection of the live view's server and
// the deadlines it keeps, on a thread of its own.
//
// A connection must send each request head within kHeadDeadline of being
// opened or of its last answer (which also closes idle keep-alive
// connections) and a body within kBodyDeadline of its head (WatchDeadlines); an event stream
// that stalls (event_stream.h) is cut off. The watch ends such a connection
// by shutting its socket down, which the server's event loop then sees as
// the client's end. It also wakes idle streams for their keep-alive line.
//
// Threads: opened(), closed() and the phase calls come from the server's
// thread (its connection and request callbacks); the watch's own thread
// checks the deadlines. One lock; a stream's calls are made without it.
#ifndef KT_TOOLS_LIVE_CONNECTION_WATCH_H
#define KT_TOOLS_LIVE_CONNECTION_WATCH_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "event_stream.h"

namespace ktcap::live {

constexpr auto kHeadDeadline = std::chrono::seconds(5);
constexpr auto kBodyDeadline = std::chrono::seconds(30);

// The deadlines a connection is held to; a test shortens them.
struct WatchDeadlines {
  std::chrono::milliseconds head = kHeadDeadline;
  std::chrono::milliseconds body = kBodyDeadline;
};

class ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // One open connection; the watch owns it. Its fields are the watch's,
  // guarded by its lock.
  struct Entry {
    int fd = -1;
    Clock::time_point deadline = Clock::time_point::max();  // for the request being read
    std::shared_ptr<EventStream> stream;                    // when it carries one
  };

  explicit ConnectionWatch(WatchDeadlines deadlines = {}) : deadlines(deadlines) {}
  ~ConnectionWatch();  // stop()
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  bool start();  // false when the thread cannot be started
  void stop();   // joins the thread; safe to call twice

  // The server's thread. `fd` is the connection's socket, which the server
  // closes only after closed().
  Entry* opened(int fd);
  void closed(Entry* entry);
  // A request head came; a body of `bodyFollows` bytes is still to come.
  void headReceived(Entry* entry, bool bodyFollows);
  // The whole request is in: no deadline until it is answered.
  void requestReceived(Entry* entry);
  // The answer is sent: the next head has the head deadline.
  void answered(Entry* entry);
  // The connection carries this event stream from now on.
  void carries(Entry* entry, std::shared_ptr<EventStream> stream);

  std::size_t open() const;

 private:
  void loop();

  const WatchDeadlines deadlines;
  mutable std::mutex mutex;
  std::condition_variable changed;              // stop() and new deadlines
  std::vector<std::unique_ptr<Entry>> entries;  // guarded by mutex
  bool stopping = false;                        // guarded by mutex
  std::thread thread;                           // started by start(), joined by stop()
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_CONNECTION_WATCH_H
