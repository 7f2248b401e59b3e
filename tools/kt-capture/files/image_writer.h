// image_writer.h - kt-capture's capture files, encoded and written by a few
// threads of their own while the main thread goes on taking events.
//
// The main thread hands each image over with submit() and later takes the
// written ones back with takeWritten(), in the order they were submitted:
// only then is each file renamed into place (and the folder synced once for
// the batch, through platform/tool_env.h), so files appear in capture order under their usual
// names, each complete or absent. The capture threads never wait for the writer: their callbacks
// only queue (event_queue.h), and the queue bounds how many images are on their way at once.
#ifndef KT_TOOLS_IMAGE_WRITER_H
#define KT_TOOLS_IMAGE_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Status.h"
#include "common/image/atomic_file.h"
#include "common/image/gray_image.h"
#include "common/records/finger_capture.h"
#include "session/event_queue.h"

namespace ktcap {

// What a capture is written as: a PNG file, or a finger image record with
// its image compressed so and the finger it shows.
struct RecordSettings {
  ktrec::RecordFormat format = ktrec::RecordFormat::Png;
  ktrec::Compression compression = ktrec::Compression::Png;
  double ratio = 15.0;
  int finger = 0;
  ktrec::Impression impression = ktrec::Impression::LivePlain;
};

struct WriteJob {
  // Given by the main thread.
  Event event;  // the image's event; its image is what is written
  std::string path;
  int sequence = 0;         // the image's number for its sensor, from 1
  int thumbnailFactor = 1;  // for the contact sheet's tile
  RecordSettings record;

  // Filled in by the writer.
  Status status;               // why the file could not be written
  ktimg::GrayImage thumbnail;  // the image shrunk by thumbnailFactor
  ktimg::PendingFile file;     // written and flushed, until takeWritten renames it
};

// The writer's threads for this machine: two per CPU this process may run
// on, at most 8. A thread spends much of each file waiting for its fsync,
// and the file system commits fsyncs that wait side by side together.
int writerThreadsForThisMachine();

class ImageWriter {
 public:
  explicit ImageWriter(int threads) : threadCount(threads) {}
  // stop().
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Main thread. Starts the threads; an error when none could be started.
  // `wakeup` is woken whenever a file is written, so that a main thread
  // waiting on it wakes (the event queue's); it must live until stop().
  Status start(Wakeup* wakeup);
  // Main thread: queues the job. Dropped once the writer has stopped or a
  // file has failed.
  void submit(WriteJob job);
  // Main thread: the jobs at the front of the order that are finished, in
  // order. Their files are renamed into place here and the folder synced
  // once for all of them. A job whose file failed ends the batch, with its
  // status set and nothing on disk; every job after it is dropped with its
  // temporary file, and later submits are dropped too: the run ends on the
  // first failure, with one message.
  std::vector<WriteJob> takeWritten();
  // Main thread: jobs submitted and not taken back (nor dropped).
  std::size_t outstanding();
  // Main thread: drops the jobs not yet begun, waits for the threads, and
  // removes every temporary file not renamed. Safe to call twice.
  void stop();

 private:
  struct Slot {
    WriteJob job;
    bool done = false;  // guarded by mutex
  };

  void work();
  static void write(WriteJob* job, std::vector<unsigned char>* png);
  static Status encodeFile(const WriteJob& job, std::vector<unsigned char>* out);

  const int threadCount;
  Wakeup* wakeup = nullptr;          // set by start() before any thread runs
  std::vector<std::thread> threads;  // main thread only

  std::mutex mutex;  // guards the fields below
  std::condition_variable wanted;
  // Every outstanding job in submit order; a worker owns a Slot's job while
  // it is not done and is in `running`.
  std::deque<std::unique_ptr<Slot>> order;
  std::deque<Slot*> waiting;  // not begun, in order
  int running = 0;            // jobs a worker has taken and not finished
  bool stopping = false;
  bool failed = false;
  std::condition_variable idle;  // running reached 0
};

}  // namespace ktcap

#endif  // KT_TOOLS_IMAGE_WRITER_H
