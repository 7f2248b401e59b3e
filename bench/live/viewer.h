// viewer.h - one well-behaved viewer of the live view, as the page is one:
// the event stream on one connection, and the images it announces fetched
// on another, the newest first. For the live view's benchmarks.
#ifndef KT_BENCH_LIVE_VIEWER_H
#define KT_BENCH_LIVE_VIEWER_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ktbench {

class Viewer {
 public:
  // Fetches the images of every sensor the stream announces.
  Viewer(int port, std::string token);
  // After the server ends the stream (or closes).
  void join();
  long notices() const { return noticeCount; }
  long fetched() const { return fetchCount; }
  bool connected() const { return streaming; }
  std::set<long> numbers() const { return seen; }  // after join()

 private:
  void readStream();
  void fetch();

  const int port;
  const std::string token;
  std::atomic<long> noticeCount{0};
  std::atomic<long> fetchCount{0};
  std::atomic<bool> streaming{false};
  std::set<long> seen;  // the stream thread's until join()
  std::mutex mutex;
  std::condition_variable announced;
  std::set<std::string> wanted;  // guarded by mutex; sensors with a newer image
  bool done = false;             // guarded by mutex
  std::thread stream;
  std::thread fetcher;
};

}  // namespace ktbench

#endif  // KT_BENCH_LIVE_VIEWER_H
