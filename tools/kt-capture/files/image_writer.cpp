#include "files/image_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "common/image/png_codec.h"
#include "common/records/ansi_nist_record.h"
#include "common/records/iso_record.h"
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

namespace {

ktrec::UtcTime utcOf(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  ktrec::UtcTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = std::min(parts.tm_sec, 59);  // a leap second is written as :59
  t.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
      1000);
  return t;
}

}  // namespace

// The file's bytes: a PNG, or the record the job asks for.
Status ImageWriter::encodeFile(const WriteJob& job, std::vector<unsigned char>* out) {
  const Event& event = job.event;
  const RecordSettings& record = job.record;
  if (record.format == ktrec::RecordFormat::Png) {
    return ktimg::encodePng(event.image, ktimg::fastPng(event.xDpi, event.yDpi), out);
  }
  ktrec::FingerCapture capture;
  // The writer owns the job while it writes; the pixels are only read.
  capture.image = event.image;
  capture.xDpi = event.xDpi;
  capture.yDpi = event.yDpi;
  capture.fingerPosition = record.finger;
  capture.impression = record.impression;
  capture.captured = utcOf(event.capturedAt);
  capture.quality = event.quality;
  char number[96];
  const ktrec::UtcTime& t = capture.captured;
  std::snprintf(number, sizeof number, "%s-%03d-%04d%02d%02dT%02d%02d%02d", event.sensorId.c_str(),
                job.sequence, t.year, t.month, t.day, t.hour, t.minute, t.second);
  capture.controlNumber = number;
  switch (record.format) {
    case ktrec::RecordFormat::Iso2005:
      return ktrec::writeIso2005(capture, record.compression, record.ratio, out);
    case ktrec::RecordFormat::Iso2011:
      return ktrec::writeIso2011(capture, record.compression, record.ratio, out);
    case ktrec::RecordFormat::AnsiNist:
      return ktrec::writeAnsiNist(capture, record.compression, record.ratio, out);
    case ktrec::RecordFormat::Png:
      break;
  }
  return Status::error("unknown format");
}

// The job's own data only: no lock is held.
void ImageWriter::write(WriteJob* job, std::vector<unsigned char>* png) {
  const ktimg::GrayImage& image = job->event.image;
  try {
    job->thumbnail = shrinkImage(image, job->thumbnailFactor);
  } catch (const std::bad_alloc&) {
    job->thumbnail = ktimg::GrayImage();  // the sheet goes without this tile
  }
  const Status encoded = encodeFile(*job, png);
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
