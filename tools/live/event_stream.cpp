#include "event_stream.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>

namespace ktcap::live {

namespace {

const auto kIdleLine = std::make_shared<const std::string>(": idle\n\n");

}  // namespace

EventStream::EventStream(std::unique_ptr<ConnectionPause> pause, std::shared_ptr<ClientQueue> queue,
                         std::string first)
    : messages(std::move(queue)), pause(std::move(pause)), opening(std::move(first)) {}

ssize_t EventStream::read(char* out, std::size_t max) {
  std::lock_guard<std::mutex> lock(mutex);
  const Clock::time_point now = Clock::now();
  // The server asks only when it has room: the connection is taking data.
  lastTaken = now;
  if (!opening.empty()) {
    text = std::make_shared<const std::string>(std::move(opening));
    opening.clear();
    sentBytes = 0;
  }
  if (!text || sentBytes >= text->size()) {
    text.reset();
    sentBytes = 0;
    StreamMessage message;
    switch (messages->pop(now, &message)) {
      case ClientQueue::Take::Message:
        text = std::move(message.text);
        break;
      case ClientQueue::Take::Closed:
        return MHD_CONTENT_READER_END_OF_STREAM;
      case ClientQueue::Take::Timeout:
        if (keepAliveDue) {
          text = kIdleLine;
          break;
        }
        // Nothing to send: off the event loop until wake() or tick().
        suspended = true;
        pause->suspend();
        return 0;
    }
    keepAliveDue = false;
  }
  const std::size_t count = std::min(max, text->size() - sentBytes);
  std::memcpy(out, text->data() + sentBytes, count);
  sentBytes += count;
  return static_cast<ssize_t>(count);
}

void EventStream::resumeLocked(Clock::time_point now) {
  if (!suspended || finished) return;
  suspended = false;
  // The deadline counts from here: a suspended stream had nothing to send.
  lastTaken = now;
  pause->resume();
}

void EventStream::wake() {
  std::lock_guard<std::mutex> lock(mutex);
  resumeLocked(Clock::now());
}

bool EventStream::tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex);
  if (finished) return false;
  if (suspended) {
    if (now - lastTaken >= kKeepAlive) {
      keepAliveDue = true;
      resumeLocked(now);
    }
    return false;
  }
  const bool waiting = (text && sentBytes < text->size()) || !opening.empty() ||
                       messages->size() > 0 || keepAliveDue;
  return waiting && now - lastTaken >= kSendDeadline;
}

void EventStream::finish() {
  std::lock_guard<std::mutex> lock(mutex);
  finished = true;
}

}  // namespace ktcap::live
