// journal.cpp - formatting and writing of the records (see journal.h).
//
// The lines have a fixed shape, so they are put together directly; the one
// free-form part, text (scanner IDs, exception messages), is serialised by
// nlohmann-json, which does the escaping.
#include "recorder/journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "recorder/folder.h"
#include "recording/format.h"

namespace ktrec {

using ktcap::Status;
namespace {

constexpr std::size_t kSpareImages = 8;

void appendInt(std::string* line, const char* key, std::int64_t value) {
  *line += ",\"";
  *line += key;
  *line += "\":";
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line->append(digits, end);
}

void appendText(std::string* line, const char* key, const std::string& text) {
  *line += ",\"";
  *line += key;
  *line += "\":";
  *line += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string formatRecord(const Call& r, std::int64_t seq, bool withImage) {
  std::string line;
  line.reserve(160);
  line += "{\"seq\":";
  line += std::to_string(seq);
  appendInt(&line, "t", r.startUs);
  appendInt(&line, "d", r.durationUs);
  appendInt(&line, "thread", r.thread);
  line += ",\"call\":\"";
  line += kt::kVendorEntryNames[r.entry];
  line += '"';
  if (r.hasHandle) appendInt(&line, "handle", r.handle);
  if (r.hasIndex) appendInt(&line, "index", r.index);
  if (r.hasParameter) appendInt(&line, "param", r.parameter);
  if (r.hasValue) appendInt(&line, "value", r.value);
  if (r.threw) {
    line += ",\"exception\":{\"type\":";
    line += nlohmann::json(r.exceptionType)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (r.hasWhat) appendText(&line, "what", r.exceptionWhat);
    line += '}';
  } else {
    appendInt(&line, "ret", r.result);
  }
  if (r.hasCount) appendInt(&line, "count", r.count);
  if (r.hasOutHandle) appendInt(&line, "outHandle", r.outHandle);
  if (r.hasId) {
    appendText(&line, "id", bytesToJsonText(r.id));
    if (!r.idTerminated) line += ",\"idTerminated\":false";
  }
  if (r.hasFingerOn) appendInt(&line, "fingerOn", r.fingerOn);
  if (r.hasInfo) {
    appendInt(&line, "width", r.width);
    appendInt(&line, "height", r.height);
    appendInt(&line, "resolution", r.resolution);
  }
  if (withImage) {
    line += ",\"image\":\"";
    line += imageFileName(seq);
    line += '"';
    appendInt(&line, "imageWidth", r.imageWidth);
    appendInt(&line, "imageHeight", r.imageHeight);
  } else if (r.imageSizeUnknown) {
    line += ",\"imageSizeUnknown\":true";
  }
  line += "}\n";
  return line;
}

Journal::~Journal() { stop(); }

Status Journal::start(int folderFd, const std::string& folderName, const std::string& metaJson) {
  dirFd = folderFd;
  dirName = folderName;
  const int metaFd = createRecordingFile(dirFd, kMetaFile);
  if (metaFd < 0 || !writeAll(metaFd, metaJson.data(), metaJson.size())) {
    Status failed = Status::error(std::string("cannot write meta.json: ") + std::strerror(errno));
    if (metaFd >= 0) closeRecordingFile(metaFd);
    closeRecordingFile(dirFd);
    dirFd = -1;
    return failed;
  }
  closeRecordingFile(metaFd);
  callsFd = createRecordingFile(dirFd, kCallsFile);
  if (callsFd < 0) {
    Status failed =
        Status::error(std::string("cannot create calls.jsonl: ") + std::strerror(errno));
    closeRecordingFile(dirFd);
    dirFd = -1;
    return failed;
  }
  started = true;
  recording.store(true, std::memory_order_release);
  return Status();
}

// Starts the writer thread for records queued while none ran. The one
// before it (if any) has left run() already: it is only waited for.
void Journal::startWriter() {
  std::lock_guard<std::mutex> lock(threadMu);
  if (writer.joinable()) writer.join();
  writer = std::thread([this] { run(); });
}

void Journal::add(Record&& record) {
  if (!running()) return;
  bool wakeWriter = false;
  bool newWriter = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    wakeWriter = queue.empty() || queue.size() + 1 == kBatchRecords;
    queue.emplace_back(nextSeq++, std::move(record));
    newWriter = !writerRunning;
    writerRunning = true;
  }
  if (newWriter) {
    startWriter();
  } else if (wakeWriter) {
    wake.notify_one();
  }
}

void Journal::flush() {
  if (!started) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    ++flushing;
  }
  wake.notify_one();
  {
    std::lock_guard<std::mutex> lock(threadMu);
    if (writer.joinable()) writer.join();
  }
  std::lock_guard<std::mutex> lock(mu);
  --flushing;
}

bool Journal::stopIfIdle() {
  if (!started) return true;
  // A lock held by a thread that no longer exists (ended by the process's
  // exit) is never freed: give up instead of waiting for it.
  std::unique_lock<std::mutex> lock(mu, std::try_to_lock);
  std::unique_lock<std::mutex> threadLock(threadMu, std::try_to_lock);
  if (!lock.owns_lock() || !threadLock.owns_lock()) return false;
  if (stopping) return true;
  if (writerRunning) return false;
  stopping = true;
  recording.store(false, std::memory_order_release);
  // Ended already (writerRunning is cleared as run() returns); not waited for.
  if (writer.joinable()) writer.detach();
  threadLock.unlock();
  lock.unlock();
  finishFiles();
  return true;
}

std::vector<unsigned char> Journal::imageBuffer() {
  std::lock_guard<std::mutex> lock(mu);
  if (spareImages.empty()) return {};
  std::vector<unsigned char> buffer = std::move(spareImages.back());
  spareImages.pop_back();
  return buffer;
}

void Journal::stop() {
  if (!started) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    stopping = true;
  }
  recording.store(false, std::memory_order_release);
  wake.notify_one();
  {
    std::lock_guard<std::mutex> lock(threadMu);
    if (writer.joinable()) writer.join();
  }
  finishFiles();
}

void Journal::finishFiles() {
  if (!failed) writeEnd();
  if (callsFd >= 0) closeRecordingFile(callsFd);
  if (dirFd >= 0) closeRecordingFile(dirFd);
  callsFd = dirFd = -1;
}

void Journal::run() {
  std::deque<std::pair<std::int64_t, Record>> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu);
      wake.wait(lock, [this] { return stopping || flushing > 0 || !queue.empty(); });
      // Gather for a moment: one wake-up of this thread per batch, not per
      // call (a host polls UFS_IsFingerOn about a thousand times a second).
      wake.wait_for(lock, batchPeriod,
                    [this] { return stopping || flushing > 0 || queue.size() >= kBatchRecords; });
      if (queue.empty()) {
        // Stopping or flushing, and everything is written.
        writerRunning = false;
        return;
      }
      batch.swap(queue);
    }
    writeBatch(batch);
    batch.clear();
  }
}

void Journal::fail(const std::string& what, int error) {
  if (failed) return;
  failed = true;
  recording.store(false, std::memory_order_release);
  const std::string line = "ktrec: cannot write " + what + " in the recording " + dirName + ": " +
                           std::strerror(error) + "; the calls go on, the recording ends here\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Appends whole lines to calls.jsonl. A write that fails part-way is cut
// back to the last whole line it wrote, so the file never ends in part of
// a line.
bool Journal::writeLines(const std::string& lines) {
  if (lines.empty()) return true;
  std::size_t written = 0;
  if (writeAll(callsFd, lines.data(), lines.size(), &written)) {
    callsBytes += static_cast<std::int64_t>(lines.size());
    callsWritten += std::count(lines.begin(), lines.end(), '\n');
    return true;
  }
  const int error = errno;
  std::size_t whole = 0;
  if (written > 0) {
    const std::size_t lastEnd = lines.rfind('\n', written - 1);
    if (lastEnd != std::string::npos) whole = lastEnd + 1;
  }
  if (whole != written &&
      !truncateRecordingFile(callsFd, callsBytes + static_cast<long long>(whole))) {
    // Nothing better is left to do: the reader leaves a partial last line out.
  }
  callsBytes += static_cast<std::int64_t>(whole);
  callsWritten +=
      std::count(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole), '\n');
  fail(kCallsFile, error);
  return false;
}

void Journal::writeBatch(std::deque<std::pair<std::int64_t, Record>>& batch) {
  if (failed) return;
  std::string lines;
  for (auto& [seq, record] : batch) {
    // An image is on disk before the line that names it.
    const bool withImage = !record.pixels.empty();
    if (withImage) {
      const std::string name = imageFileName(seq);
      const int fd = createRecordingFile(dirFd, name.c_str());
      const bool ok = fd >= 0 && writeAll(fd, record.pixels.data(), record.pixels.size());
      const int error = errno;
      if (fd >= 0) closeRecordingFile(fd);
      if (!ok) {
        // The lines before this image are whole records: they are kept.
        if (fd >= 0) removeRecordingFile(dirFd, name.c_str());
        if (writeLines(lines)) fail(name, error);
        return;
      }
    }
    lines += formatRecord(record, seq, withImage);
    if (record.pixels.capacity() > 0) {
      std::lock_guard<std::mutex> lock(mu);
      if (spareImages.size() < kSpareImages) spareImages.push_back(std::move(record.pixels));
    }
  }
  writeLines(lines);
}

// end.json: the recording is complete, with this many calls.
void Journal::writeEnd() {
  const std::string text = "{\"calls\":" + std::to_string(callsWritten) + "}\n";
  const int fd = createRecordingFile(dirFd, kEndFile);
  const bool ok = fd >= 0 && writeAll(fd, text.data(), text.size());
  const int error = errno;
  if (fd >= 0) closeRecordingFile(fd);
  if (!ok) {
    if (fd >= 0) removeRecordingFile(dirFd, kEndFile);
    fail(kEndFile, error);
  }
}

}  // namespace ktrec
