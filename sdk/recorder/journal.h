// journal.h - the recorder's records and the thread that writes them.
//
// A calling thread fills a Record (numbers, an ID, a copy of an image) and
// hands it over with add(), which only takes a lock and queues it: no I/O,
// no formatting on the calling thread. The journal's own thread formats
// calls.jsonl lines, writes each image's bytes as they are (one write per
// image) and then the lines, in the order the records were added, in
// batches of up to 20 ms (one wake-up per batch, not per call). So a host
// that is killed loses at most the calls of its last 20 ms and the time
// their write takes. The queue has no bound, so no record is dropped while
// the folder takes writes; the first write that fails is reported once on
// stderr, calls.jsonl is cut back to its last whole line, and the journal
// then stops recording (running() turns false, so calling threads stop
// copying images). A stop that follows no failure writes end.json, which
// says the recording is complete.
#ifndef KT_RECORDER_JOURNAL_H
#define KT_RECORDER_JOURNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Status.h"
#include "recording/reader.h"

namespace ktrec {

// The writer gathers records for this long after the first of a batch, or
// until this many wait, whichever comes first.
constexpr std::chrono::milliseconds kBatchPeriod{20};
constexpr std::size_t kBatchRecords = 512;

// One call as recorded (the reader's Call, see recording/reader.h), with
// the pixels UFS_GetCaptureImageBuffer read: imageWidth x imageHeight bytes,
// copied on the calling thread, written by the journal's thread. The
// journal gives it its seq.
struct Record : Call {
  std::vector<unsigned char> pixels;
};

// One calls.jsonl line for call number `seq`, with its newline; it names
// the call's image file when `withImage`.
std::string formatRecord(const Call& call, std::int64_t seq, bool withImage);

class Journal {
 public:
  // `batchPeriod`: how long the writer gathers; a test lengthens it.
  explicit Journal(std::chrono::milliseconds batchPeriod = kBatchPeriod)
      : batchPeriod(batchPeriod) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Takes over `folderFd` (closed again on failure), writes meta.json, creates
  // calls.jsonl and starts the writer thread. An error with a reason when
  // the files cannot be created.
  ktcap::Status start(int folderFd, const std::string& folderName, const std::string& metaJson);
  // True from start() until stop() or the first failed write.
  bool running() const { return recording.load(std::memory_order_acquire); }
  // Queues a record; its number is its place in the queue. Ignored once
  // the journal no longer runs.
  void add(Record&& record);
  // Writes what is queued, writes end.json when no write failed, then ends
  // the thread and closes the files. Once only; later calls do nothing.
  void stop();
  // Writes what is queued and ends the writer thread, waiting for it on the
  // calling thread; the next add() starts another. (After UFS_Uninit, so
  // that a host's unloading finds no thread to wait for.)
  void flush();
  // stop() without waiting for any thread (at unload under a loader lock):
  // when no writer thread runs, writes end.json, closes the files and
  // returns true; otherwise (or when a lock is held, by a thread the
  // process's exit ended) does nothing and returns false.
  bool stopIfIdle();
  // A buffer for an image copy, reused from images already written, so that
  // a steady session does not fault in fresh pages for every image.
  std::vector<unsigned char> imageBuffer();

 private:
  void run();
  void startWriter();
  void finishFiles();
  void writeBatch(std::deque<std::pair<std::int64_t, Record>>& batch);
  bool writeLines(const std::string& lines);
  void writeEnd();
  void fail(const std::string& what, int error);

  const std::chrono::milliseconds batchPeriod;
  // Set by start() before the thread exists; read-only afterwards.
  bool started = false;
  std::string dirName;
  int dirFd = -1;
  int callsFd = -1;
  std::atomic<bool> recording{false};

  // The writer thread: started by the add() that finds none running, ended
  // by flush() and stop().
  std::mutex threadMu;
  std::thread writer;  // guarded by threadMu

  std::mutex mu;
  std::condition_variable wake;                         // guarded by mu
  std::deque<std::pair<std::int64_t, Record>> queue;    // guarded by mu
  std::int64_t nextSeq = 1;                             // guarded by mu
  bool stopping = false;                                // guarded by mu
  bool writerRunning = false;                           // guarded by mu
  int flushing = 0;                                     // guarded by mu: flush() calls waiting
  std::vector<std::vector<unsigned char>> spareImages;  // guarded by mu

  // Owned by the writer thread while it runs, then by stop().
  bool failed = false;
  std::int64_t callsWritten = 0;  // whole lines in calls.jsonl
  std::int64_t callsBytes = 0;    // its size up to the end of the last of them
};

}  // namespace ktrec

#endif  // KT_RECORDER_JOURNAL_H
