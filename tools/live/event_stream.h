// event_stream.h - one viewer's Server-Sent Events stream on the server's
// event loop.
//
// The server's one thread must never wait for a viewer, so a stream with
// nothing to send suspends its connection and the viewer's queue wakes it
// again (client_queue.h's waker), from whichever thread pushed. A stream
// also keeps the time its connection last took data: one that holds
// messages nobody takes for kSendDeadline is stalled, and the connection
// watch (connection_watch.h) closes it, which frees its viewer slot.
//
// Threads: read() on the server's thread (the response's reader); wake()
// from any thread; tick() on the watch thread; finish() when the server
// frees the response. One lock; MHD's own calls are made under it, which
// keeps a resume from coming before the suspend it answers.
#ifndef KT_TOOLS_LIVE_EVENT_STREAM_H
#define KT_TOOLS_LIVE_EVENT_STREAM_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "client_queue.h"
#include "connection_pause.h"

namespace ktcap::live {

// A viewer whose connection takes nothing for this long while messages
// wait is cut off.
constexpr auto kSendDeadline = std::chrono::seconds(5);
// A comment line on an idle stream this often, so that a viewer that went
// away is noticed and proxies keep the connection.
constexpr auto kKeepAlive = std::chrono::seconds(10);

class EventStream {
 public:
  using Clock = std::chrono::steady_clock;

  // `first`: the stream's opening text (the snapshot), sent before the queue.
  // `pause` suspends and resumes the stream's connection.
  EventStream(std::unique_ptr<ConnectionPause> pause, std::shared_ptr<ClientQueue> queue,
              std::string first);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The server's thread: up to `max` bytes into `out`; 0 after suspending
  // the connection when nothing waits; -1 at the end of the stream (the
  // value of MHD_CONTENT_READER_END_OF_STREAM).
  ssize_t read(char* out, std::size_t max);
  // Any thread: something was queued, or the queue was closed.
  void wake();
  // The watch thread: sends the keep-alive comment when due. True when the
  // connection is stalled (messages wait and nothing was taken for
  // kSendDeadline): the caller closes it.
  bool tick(Clock::time_point now);
  // The response is gone: no more calls into the server for this stream.
  void finish();

  const std::shared_ptr<ClientQueue>& queue() const { return messages; }

 private:
  void resumeLocked(Clock::time_point now);

  const std::shared_ptr<ClientQueue> messages;
  std::mutex mutex;
  const std::unique_ptr<ConnectionPause> pause;  // called under mutex, never after finish()
  std::string opening;                           // guarded by mutex; sent first
  std::shared_ptr<const std::string> text;       // guarded by mutex; being sent
  std::size_t sentBytes = 0;                     // guarded by mutex; of text
  Clock::time_point lastTaken = Clock::now();    // guarded by mutex
  bool suspended = false;                        // guarded by mutex
  bool keepAliveDue = false;                     // guarded by mutex
  bool finished = false;                         // guarded by mutex
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_EVENT_STREAM_H
