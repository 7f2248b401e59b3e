// session_files.cpp - the writer's side of a kt-capture run (see
// capture_session.h): the files the writer has finished, taken in capture
// order and told to the console and the listeners; the last ones at the end
// of the run; the contact sheet.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/quality/finger_quality.h"
#include "files/contact_sheet.h"
#include "files/png_writer.h"
#include "session/capture_session.h"
#include "session/paths.h"
#include "terminal/text.h"

namespace ktcap {

namespace {

// At the end of a run, how long one wait for the writer lasts before the
// files are looked at again.
constexpr double kWriteWaitSeconds = 0.2;

}  // namespace

// The files the writer has finished, in capture order.
void Session::takeWritten() {
  for (WriteJob& job : writer.takeWritten()) {
    queue.imageDone();
    // A file in place is one of the run's, whatever else has failed.
    if (job.status.ok()) {
      onWritten(job);
      continue;
    }
    // The first error only: the run ends on it, and the writer drops what
    // follows.
    eventLines.imageDropped();
    if (!failed) console.error("%s", job.status.message().c_str());
    failed = true;
    writeFailed = true;
  }
}

void Session::onWritten(WriteJob& job) {
  const Event& event = job.event;
  SensorState& sensor = sensors[event.sensorId];
  sensor.images = job.sequence;
  ++totalImages;
  lastImage = now();  // the file is in place
  sensor.noteImage(event.image.width, event.image.height, event.xDpi, event.yDpi);
  char caption[16];
  std::snprintf(caption, sizeof caption, "%03d", job.sequence);
  if (job.thumbnail.wellFormed()) {
    std::vector<std::vector<SheetTile>*> lists;
    for (auto& entry : sensors) lists.push_back(&entry.second.tiles);
    sheetTiles.add({std::move(job.thumbnail), caption}, &sensor.tiles, lists);
  }
  std::string sequenceText = std::to_string(job.sequence);
  if (count > 0) sequenceText += "/" + std::to_string(count);
  std::vector<std::string> lines(1);
  char line[1024];
  // The quality, when the run asks for it: records carry it, and
  // --min-quality decides by it.
  std::string qualityText;
  if (event.quality >= 0 &&
      (options.format != ktrec::RecordFormat::Png || options.minQuality >= 0)) {
    qualityText = "quality " + std::to_string(event.quality);
    const std::string flags = ktq::flagNames(event.qualityFlags);
    if (!flags.empty()) qualityText += " (" + flags + ")";
    qualityText += "  ";
  }
  std::snprintf(line, sizeof line, "[%7.3f] image    %-10s  %s  %dx%d at %s  %s%s", event.time,
                event.sensorId.c_str(), sequenceText.c_str(), event.image.width, event.image.height,
                resolutionText(event.xDpi, event.yDpi).c_str(), qualityText.c_str(),
                job.path.c_str());
  lines[0] = line;
  if (sensor.finished && sensor.images == count) {
    std::snprintf(line, sizeof line, "[%7.3f] done     %-10s  %d image%s", event.time,
                  event.sensorId.c_str(), sensor.images, sensor.images == 1 ? "" : "s");
    lines.push_back(line);
  }
  eventLines.imageWritten(std::move(lines));
  for (SessionListener* listener : listeners) {
    listener->onImageWritten(event, job.path, job.sequence);
  }
}

// At the end of a run that did not fail: the images already captured are
// written too. A second signal still ends the tool at once.
void Session::finishWrites() {
  while (!failed && writer.outstanding() > 0) {
    waitForEvents(kWriteWaitSeconds, false);
    takeWritten();
  }
  writer.stop();
  eventLines.flush();
}

bool Session::writeContactSheet() {
  std::vector<SheetRow> rows;
  for (auto& entry : sensors) {
    SheetRow row;
    row.label = entry.first;
    if (!entry.second.scannerId.empty()) row.label += "  scanner " + entry.second.scannerId;
    row.tiles = std::move(entry.second.tiles);
    rows.push_back(std::move(row));
  }
  const ktimg::GrayImage sheet = composeContactSheet(std::move(rows));
  const std::string path = joinPath(options.outDir, kContactSheetName);
  const ktcap::Status written = writeCapturePng(path, sheet, 0, 0);
  if (!written.ok()) {
    console.error("%s", written.message().c_str());
    failed = true;
    return false;
  }
  return true;
}

}  // namespace ktcap
