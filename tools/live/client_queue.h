// client_queue.h - the bounded queue of one viewer's event stream.
//
// The live view's producers (the encoder thread, the session's main thread)
// push into every viewer's queue and never wait for a viewer: a push takes
// the queue's lock for a few pointer moves and returns. A viewer that reads
// slowly loses old images, never the newest one of a sensor: an image
// notice replaces the one of the same sensor still waiting, and when the
// queue is full the oldest image notice goes. A sensor's card (its whole
// state) replaces the older card of that sensor still waiting, so a flood
// of finger changes costs a slow viewer one card per sensor. Other state
// messages are not dropped; when the queue is full of them the viewer is
// cut off (its page reconnects and starts again from a snapshot).
#ifndef KT_TOOLS_LIVE_CLIENT_QUEUE_H
#define KT_TOOLS_LIVE_CLIENT_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ktcap::live {

// One message of the event stream, already in its wire form. The text is
// shared by every viewer's queue: a message is made once.
struct StreamMessage {
  bool image = false;    // an image notice, which a newer one of its sensor replaces
  std::string sensorId;  // for image notices and cards
  std::shared_ptr<const std::string> text;
  // A sensor's whole card: it replaces the sensor's older card still
  // waiting, unless something else of that sensor (an unplug) came after it.
  bool card = false;
};

class ClientQueue {
 public:
  explicit ClientQueue(std::size_t capacity);
  ClientQueue(const ClientQueue&) = delete;
  ClientQueue& operator=(const ClientQueue&) = delete;

  // Any thread; never blocks on the reader. Calls the waker afterwards.
  void push(const StreamMessage& message);

  // Called, without the queue's lock, after every push and close: the
  // server resumes the viewer's suspended stream with it.
  void setWaker(std::function<void()> wake);

  enum class Take { Message, Timeout, Closed };
  // The reader's thread: waits until `deadline` for a message.
  Take pop(std::chrono::steady_clock::time_point deadline, StreamMessage* out);

  // Ends the stream: pop returns Closed once the queue is empty (`drain`)
  // or at once.
  void close(bool drain);

  std::size_t size() const;
  long droppedImages() const;
  bool overflowed() const;  // cut off because state messages filled it

 private:
  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable ready;       // signalled on push and close
  std::deque<StreamMessage> messages;  // guarded by mutex
  std::function<void()> waker;         // guarded by mutex; called without it
  long dropped = 0;                    // guarded by mutex
  bool closed = false;                 // guarded by mutex
  bool drainFirst = false;             // guarded by mutex
  bool cutOff = false;                 // guarded by mutex
};

}  // namespace ktcap::live

#endif  // KT_TOOLS_LIVE_CLIENT_QUEUE_H
