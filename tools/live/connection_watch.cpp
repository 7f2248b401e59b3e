#include "connection_watch.h"

#include <sys/socket.h>

#include <algorithm>

namespace ktcap::live {

namespace {

// How often the deadlines are looked at: each is kept within this.
constexpr auto kTick = std::chrono::milliseconds(200);

}  // namespace

ConnectionWatch::~ConnectionWatch() { stop(); }

bool ConnectionWatch::start() {
  try {
    thread = std::thread([this] { loop(); });
  } catch (...) {
    return false;
  }
  return true;
}

void ConnectionWatch::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

ConnectionWatch::Entry* ConnectionWatch::opened(int fd) {
  auto entry = std::make_unique<Entry>();
  entry->fd = fd;
  entry->deadline = Clock::now() + deadlines.head;
  Entry* raw = entry.get();
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_back(std::move(entry));
  return raw;
}

void ConnectionWatch::closed(Entry* entry) {
  std::unique_ptr<Entry> gone;  // freed without the lock
  std::lock_guard<std::mutex> lock(mutex);
  const auto found =
      std::find_if(entries.begin(), entries.end(),
                   [entry](const std::unique_ptr<Entry>& e) { return e.get() == entry; });
  if (found == entries.end()) return;
  gone = std::move(*found);
  entries.erase(found);
}

void ConnectionWatch::headReceived(Entry* entry, bool bodyFollows) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  entry->deadline = bodyFollows ? Clock::now() + deadlines.body : Clock::time_point::max();
}

void ConnectionWatch::requestReceived(Entry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  entry->deadline = Clock::time_point::max();
}

void ConnectionWatch::answered(Entry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  entry->deadline = Clock::now() + deadlines.head;
  entry->stream.reset();
}

void ConnectionWatch::carries(Entry* entry, std::shared_ptr<EventStream> stream) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex);
  entry->stream = std::move(stream);
}

std::size_t ConnectionWatch::open() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries.size();
}

void ConnectionWatch::loop() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!stopping) {
    changed.wait_for(lock, kTick);
    if (stopping) break;
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Entry*, std::shared_ptr<EventStream>>> streams;
    for (const auto& entry : entries) {
      // A shut-down socket reads as the client's end: the event loop closes it.
      if (now >= entry->deadline) {
        shutdown(entry->fd, SHUT_RDWR);
        entry->deadline = Clock::time_point::max();
      }
      if (entry->stream) streams.emplace_back(entry.get(), entry->stream);
    }
    // A stream's tick may resume its connection: not under this lock, which
    // the server's thread takes in its callbacks.
    lock.unlock();
    std::vector<Entry*> stalled;
    for (const auto& stream : streams) {
      if (stream.second->tick(now)) stalled.push_back(stream.first);
    }
    lock.lock();
    for (Entry* entry : stalled) {
      // Only if it is still the same connection, with the same stream.
      for (const auto& e : entries) {
        if (e.get() != entry) continue;
        for (const auto& stream : streams) {
          if (stream.first == entry && stream.second == e->stream) shutdown(e->fd, SHUT_RDWR);
        }
      }
    }
  }
}

}  // namespace ktcap::live
