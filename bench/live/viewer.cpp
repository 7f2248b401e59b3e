#include "viewer.h"

#include <httplib.h>

#include <cstdlib>

namespace ktbench {

Viewer::Viewer(int port, std::string token) : port(port), token(std::move(token)) {
  stream = std::thread([this] { readStream(); });
  fetcher = std::thread([this] { fetch(); });
}

void Viewer::join() {
  stream.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  announced.notify_all();
  fetcher.join();
}

void Viewer::readStream() {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  std::string pending;
  client.Get(("/api/events?token=" + token).c_str(),
             [this, &pending](const char* data, std::size_t size) {
               streaming = true;
               pending.append(data, size);
               for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                 const std::string message = pending.substr(0, end);
                 pending.erase(0, end + 2);
                 if (message.rfind("event: image\n", 0) != 0) continue;
                 const std::size_t at = message.find("\"number\":");
                 const std::size_t sensorAt = message.find("\"sensor\":\"");
                 if (at == std::string::npos || sensorAt == std::string::npos) continue;
                 const std::size_t from = sensorAt + 10;
                 const std::string sensorId = message.substr(from, message.find('"', from) - from);
                 ++noticeCount;
                 seen.insert(std::atol(message.c_str() + at + 9));
                 {
                   std::lock_guard<std::mutex> lock(mutex);
                   wanted.insert(sensorId);
                 }
                 announced.notify_one();
               }
               return true;
             });
}

void Viewer::fetch() {
  httplib::Client client("127.0.0.1", port);
  for (;;) {
    std::set<std::string> sensors;
    {
      std::unique_lock<std::mutex> lock(mutex);
      announced.wait(lock, [&] { return done || !wanted.empty(); });
      if (done) return;
      sensors.swap(wanted);
    }
    for (const std::string& sensorId : sensors) {
      auto result = client.Get(("/api/image?sensor=" + sensorId + "&token=" + token).c_str());
      if (result && result->status == 200) ++fetchCount;
    }
  }
}

}  // namespace ktbench
