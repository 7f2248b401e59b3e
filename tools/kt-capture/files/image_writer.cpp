#include "files/image_writer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/image/png_codec.h"
#include "files/contact_sheet.h"
#include "files/temporary_file.h"
#include "platform/tool_env.h"

namespace ktcap {

int writerThreadsForThisMachine() { return std::clamp(2 * toolEnv()->processorCount(), 1, 8); }

ImageWriter::~ImageWriter() { stop(); }

Status ImageWriter::start(Wakeup* wake) {
  if (!threads.empty()) return Status::success();
  wakeup = wake;
  for (int i = 0; i < threadCount; ++i) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;  // fewer threads do the same work
    }
  }
  if (threads.empty()) return Status::error("cannot start a thread to write the images");
  return Status::success();
}

void ImageWriter::submit(WriteJob job) {
  auto slot = std::make_unique<Slot>();
  slot->job = std::move(job);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || failed) return;
    waiting.push_back(slot.get());
    order.push_back(std::move(slot));
  }
  wanted.notify_one();
}

std::size_t ImageWriter::outstanding() {
  std::lock_guard<std::mutex> lock(mutex);
  return order.size();
}

void ImageWriter::work() {
  // Each thread's PNG buffer keeps its memory from image to image.
  std::vector<unsigned char> png;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wanted.wait(lock, [this] { return stopping || !waiting.empty(); });
    if (waiting.empty()) return;  // stopping, and nothing was begun
    Slot* slot = waiting.front();
    waiting.pop_front();
    ++running;
    lock.unlock();
    write(&slot->job, &png);
    lock.lock();
    slot->done = true;
    if (--running == 0) idle.notify_all();
    wakeup->wake();
  }
}

// The job's own data only: no lock is held.
void ImageWriter::write(WriteJob* job, std::vector<unsigned char>* png) {
  const ktimg::GrayImage& image = job->event.image;
  try {
    job->thumbnail = shrinkImage(image, job->thumbnailFactor);
  } catch (const std::bad_alloc&) {
    job->thumbnail = ktimg::GrayImage();  // the sheet goes without this tile
  }
  const Status encoded =
      ktimg::encodePng(image, ktimg::fastPng(job->event.xDpi, job->event.yDpi), png);
  if (!encoded.ok()) {
    job->status = Status::error("cannot encode '" + job->path + "': " + encoded.message());
    return;
  }
  ktimg::AtomicWriteOptions options;
  options.notes = temporaryFileNotes();
  options.files = toolEnv();
  job->status = ktimg::writeTemporary(job->path, png->data(), png->size(), options, &job->file);
}

std::vector<WriteJob> ImageWriter::takeWritten() {
  std::vector<std::unique_ptr<Slot>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // After a failure nothing more is renamed: stop() removes the rest.
    if (failed) return {};
    while (!order.empty() && order.front()->done) {
      finished.push_back(std::move(order.front()));
      order.pop_front();
    }
  }
  std::vector<WriteJob> jobs;
  std::set<std::string> folders;
  for (std::unique_ptr<Slot>& slot : finished) {
    WriteJob& job = slot->job;
    if (job.status.ok()) job.status = job.file.commit();
    const bool ok = job.status.ok();
    if (ok) folders.insert(ktimg::folderOf(job.path));
    jobs.push_back(std::move(job));
    if (!ok) {
      // The rest of the batch goes with its temporary files (the slots'
      // destructors), and so does all that follows.
      std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      waiting.clear();
      break;
    }
  }
  // One sync per folder makes every rename of the batch durable.
  for (const std::string& folder : folders) toolEnv()->syncFolder(folder);
  return jobs;
}

void ImageWriter::stop() {
  std::deque<std::unique_ptr<Slot>> dropped;
  {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    waiting.clear();
    wanted.notify_all();
    idle.wait(lock, [this] { return running == 0; });
    dropped.swap(order);
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // `dropped` goes here: every PendingFile in it removes its temporary file.
}

}  // namespace ktcap
