#include "client_queue.h"

#include <algorithm>
#include <iterator>

namespace ktcap::live {

ClientQueue::ClientQueue(std::size_t capacity) : capacity(capacity < 1 ? 1 : capacity) {}

void ClientQueue::push(const StreamMessage& message) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return;
    if (message.image) {
      const auto same = std::find_if(messages.begin(), messages.end(), [&](const StreamMessage& m) {
        return m.image && m.sensorId == message.sensorId;
      });
      if (same != messages.end()) {
        messages.erase(same);
        ++dropped;
      }
    }
    if (message.card) {
      // The sensor's last state message still waiting, if it is a card.
      const auto last = std::find_if(
          messages.rbegin(), messages.rend(),
          [&](const StreamMessage& m) { return !m.image && m.sensorId == message.sensorId; });
      if (last != messages.rend() && last->card) messages.erase(std::next(last).base());
    }
    if (messages.size() >= capacity) {
      const auto oldestImage = std::find_if(messages.begin(), messages.end(),
                                            [](const StreamMessage& m) { return m.image; });
      if (oldestImage != messages.end()) {
        messages.erase(oldestImage);
        ++dropped;
      } else if (message.image) {
        ++dropped;
        return;
      } else {
        // Only state in the queue, and more of it: this viewer cannot keep
        // up; it starts again from a snapshot when it reconnects.
        messages.clear();
        cutOff = true;
        closed = true;
        drainFirst = false;
      }
    }
    if (!closed) messages.push_back(message);
    wake = waker;
  }
  ready.notify_one();
  if (wake) wake();
}

void ClientQueue::setWaker(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex);
  waker = std::move(wake);
}

ClientQueue::Take ClientQueue::pop(std::chrono::steady_clock::time_point deadline,
                                   StreamMessage* out) {
  std::unique_lock<std::mutex> lock(mutex);
  const bool woken = ready.wait_until(lock, deadline, [this] {
    return (closed && (!drainFirst || messages.empty())) || !messages.empty();
  });
  if (closed && (!drainFirst || messages.empty())) return Take::Closed;
  if (!woken || messages.empty()) return Take::Timeout;
  *out = std::move(messages.front());
  messages.pop_front();
  return Take::Message;
}

void ClientQueue::close(bool drain) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!closed) drainFirst = drain;
    closed = true;
    wake = waker;
  }
  ready.notify_all();
  if (wake) wake();
}

std::size_t ClientQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return messages.size();
}

long ClientQueue::droppedImages() const {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped;
}

bool ClientQueue::overflowed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return cutOff;
}

}  // namespace ktcap::live
