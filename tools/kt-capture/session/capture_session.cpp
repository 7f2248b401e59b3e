// capture_session.cpp - the session loop of one kt-capture run (see
// capture_session.h).
//
// About 530 lines, kept whole: the loop's handling of plug, image and
// finger events, the start and stop of captures and the run's end share the
// session's books (sensor table, counts, limits) and read best together;
// the files the writer finishes and the contact sheet are in
// session_files.cpp; signals, the event queue, the image writer, the
// ordered event lines, the plug-in host, the console and the keys are units
// of their own.
#include "session/capture_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "code_names.h"
#include "common/quality/finger_quality.h"
#include "files/contact_sheet.h"
#include "platform/signals.h"
#include "platform/tool_env.h"
#include "session/paths.h"
#include "terminal/text.h"

namespace ktcap {

namespace {

// --list waits this long for the plug-in's first look at the scanners.
constexpr double kListSeconds = 1.0;
// How often the progress line is redrawn while nothing happens.
constexpr double kProgressSeconds = 0.2;
// --interactive without --count: the contact sheet's tiles are sized for
// this many images per sensor (more still fit, on more lines).
constexpr int kInteractiveSheetImages = 24;

// Images per sensor: --count, or no limit (0) for --interactive without it.
int imageLimitOf(const Options& options) {
  return options.interactive && !options.countGiven ? 0 : options.count;
}

// Seconds: --time-limit, or none (infinity) for --interactive and --serve
// without it.
double timeLimitOf(const Options& options) {
  return (options.interactive || options.serveGiven) && !options.timeLimitGiven
             ? std::numeric_limits<double>::infinity()
             : options.timeLimit;
}

// A stop that went as wanted: also one for a capture that had already
// ended, or a sensor that has gone.
bool stopped(std::int32_t code) {
  return code == CAP_OK || code == CAP_ERR_NOT_CAPTURING || code == CAP_ERR_NO_SUCH_SENSOR;
}

}  // namespace

Session::Session(const Options& options)
    : options(options),
      count(imageLimitOf(options)),
      timeLimit(timeLimitOf(options)),
      console(options.quiet, terminalTakesEscapes(stdout)),
      eventLines(console),
      start(Clock::now()),
      queue(start, count),
      writer(writerThreadsForThisMachine()),
      host(options, console),
      keys(console, sensors, count, start) {}

Session::~Session() {
  keys.end();
  closeDown();
  writer.stop();
  setSignalWakeup(nullptr);  // it goes with the queue
}

int Session::run() {
  // Before any file is opened, which could otherwise take the place of stdin.
  if (options.interactive && !toolEnv()->stdinOpen()) {
    console.error("--interactive reads its keys from stdin, which is not open");
    return kExitFailure;
  }
  if (!host.resolvePaths()) return kExitFailure;
  const Status opened = queue.open();
  if (!opened.ok()) {
    console.error("%s", opened.message().c_str());
    return kExitFailure;
  }
  setSignalWakeup(queue.wakeup());
  host.applyScenario();
  if (!host.vendorPath().empty() && !host.loadVendor(timeLimit - now())) {
    return host.scenarioRejected() ? kExitUsage : kExitFailure;
  }
  if (options.interactive) {
    SimulatorControl control;
    const Status found = host.lookUpSimulatorControl(&control);
    if (!found.ok()) {
      console.error(
          "--interactive places fingers on the simulated SDK's scanners, and %s is not the "
          "simulated SDK (it has no %s)",
          host.vendorPath().c_str(), found.message().c_str());
      return kExitUsage;
    }
    // Whatever the scenario says, the keys place the fingers.
    control.setAuto(-1, -1);
    keys.setSimulator(control);
  }
  host.settleScenario();
  if (!host.loadPlugin()) return kExitFailure;
  if (!options.list) {
    Status made = makeDirectories(options.outDir);
    if (made.ok()) made = checkFolderOwner(options.outDir);
    if (!made.ok()) {
      console.error("%s", made.message().c_str());
      return kExitFailure;
    }
    const std::string warning = privateFolderWarning(options.outDir);
    if (!warning.empty()) console.error("%s", warning.c_str());
    const Status started = writer.start(queue.wakeup());
    if (!started.ok()) {
      console.error("%s", started.message().c_str());
      return kExitFailure;
    }
    printHeader();
  }
  for (SessionListener* listener : listeners) {
    if (!listener->onStart(*this).ok()) return kExitFailure;
  }
  host.setMeasureQuality(options.format != ktrec::RecordFormat::Png || options.minQuality >= 0 ||
                         options.serveGiven);
  if (host.initialize(&queue) != CAP_OK) return kExitFailure;
  return options.list ? listSensors() : captureImages();
}

void Session::printHeader() {
  const std::string images = count == 0
                                 ? std::string("any number of images")
                                 : std::to_string(count) + (count == 1 ? " image" : " images");
  char limit[48] = "no time limit";
  if (std::isfinite(timeLimit)) std::snprintf(limit, sizeof limit, "time limit %g s", timeLimit);
  console.say("kt-capture %s: %s%s per sensor into %s, %s", KT_CAPTURE_VERSION,
              options.interactive ? "interactive, " : "", images.c_str(), options.outDir.c_str(),
              limit);
  console.say("  plug-in   %s", host.pluginPath().c_str());
  if (host.vendorPath().empty()) {
    console.say("  vendor    %s, found by the loader (--vendor none)", kVendorLibraryName);
  } else {
    console.say("  vendor    %s%s", host.vendorPath().c_str(),
                host.simulator() ? " (simulated SDK)" : "");
  }
  if (!host.recorderPath().empty()) {
    console.say("  recording %s (owner-only: it holds fingerprints), by %s",
                options.recordDir.c_str(), host.recorderPath().c_str());
  }
  const char* scenario = getenv(kScenarioVariable);
  if (scenario != nullptr && (host.simulator() || host.vendorPath().empty())) {
    console.say("  scenario  %s", scenario);
  }
}

// Waits up to `seconds` (infinity: as long as it takes) for an event, a
// signal, or with `withInput` for input on stdin. Returns whether stdin can
// be read (or has ended).
bool Session::waitForEvents(double seconds, bool withInput) {
  return queue.wait(seconds, withInput);
}

int Session::listSensors() {
  const double deadline = now() + kListSeconds;
  int seen = 0;
  while (!signalArrived()) {
    for (Event& event : queue.takeAll()) {
      for (SessionListener* listener : listeners) listener->onEvent(event, sensors);
      if (event.kind != EventKind::Plug) continue;
      ++seen;
      console.result("%-10s  %s", event.sensorId.c_str(),
                     event.scannerId.empty() ? "?" : event.scannerId.c_str());
    }
    const double left = deadline - now();
    if (left <= 0.0) break;
    waitForEvents(left, false);
  }
  if (signalArrived()) openSignalsForGood();
  closeDown();
  RunResult result;
  result.end = seen > 0 ? RunEnd::Done : RunEnd::TimeLimit;
  result.signo = finalSignal();
  result.failed = failed;
  result.sensors = static_cast<std::size_t>(seen);
  result.timeLimit = kListSeconds;
  return finish(result);
}

bool Session::allDone() const {
  if (count == 0 || sensors.empty()) return false;
  for (const auto& entry : sensors) {
    if (entry.second.images < count) return false;
  }
  return true;
}

std::string Session::progressText(double secondsLeft) const {
  if (options.interactive) return keys.progressText(secondsLeft);
  std::string text;
  for (const auto& entry : sensors) {
    text += "  " + entry.first + " " + std::to_string(entry.second.images) + "/" +
            std::to_string(count);
  }
  if (text.empty()) text = "  waiting for a sensor";
  char left[48];
  std::snprintf(left, sizeof left, "   (%.0f s left)", std::max(0.0, std::ceil(secondsLeft)));
  return text + left;
}

bool Session::notePlug(const Event& event) {
  const bool first = sensors.find(event.sensorId) == sensors.end();
  SensorState& sensor = sensors[event.sensorId];
  if (!event.scannerId.empty()) sensor.scannerId = event.scannerId;
  if (first && firstPlug < 0.0) firstPlug = event.time;
  sensor.plugged = true;
  sensor.fingerPlaced = false;  // a scanner arrives with no finger on it
  eventLines.say("[%7.3f] plug     %-10s  scanner %s", event.time, event.sensorId.c_str(),
                 sensor.scannerId.empty() ? "?" : sensor.scannerId.c_str());
  return first;
}

void Session::onPlug(const Event& event) {
  const bool first = notePlug(event);
  SensorState& sensor = sensors[event.sensorId];
  if (options.interactive && first) keys.onArrival(event.sensorId, event.time);
  // With a live view the count limits the files, not the captures.
  if (count > 0 && sensor.queued >= count && !options.serveGiven) return;
  const std::int32_t code = host.startCapture(event.sensorId);
  if (code == CAP_OK || code == CAP_ERR_ALREADY_CAPTURING) {
    sensor.capturing = true;
  } else if (code == CAP_ERR_NO_SUCH_SENSOR) {
    eventLines.say("[%7.3f] gone     %-10s  before its capture started", now(),
                   event.sensorId.c_str());
  } else {
    console.error("startCapture(%s) failed: %s", event.sensorId.c_str(),
                  kthost::describeCode(code).c_str());
    failed = true;
  }
}

// With --min-quality: a poor image is not written while the sensor has
// retakes left for it; the next placement is taken instead.
bool Session::retake(const Event& event, SensorState* sensor) {
  if (options.minQuality < 0 || event.quality >= options.minQuality) {
    sensor->retakes = 0;
    return false;
  }
  if (sensor->retakes >= options.retakes) {
    sensor->retakes = 0;  // written as it is; its line gives the quality
    return false;
  }
  ++sensor->retakes;
  ++sensor->retaken;
  std::string number = std::to_string(sensor->queued + 1);
  if (count > 0) number += "/" + std::to_string(count);
  const std::string flags = ktq::flagNames(event.qualityFlags);
  const std::string advice = ktq::flagAdvice(event.qualityFlags);
  eventLines.say("[%7.3f] retake   %-10s  %s  quality %d, below %d%s%s%s%s (retake %d of %d)",
                 event.time, event.sensorId.c_str(), number.c_str(), event.quality,
                 options.minQuality, flags.empty() ? "" : ": ", flags.c_str(),
                 advice.empty() ? "" : " -- ", advice.c_str(), sensor->retakes, options.retakes);
  // Not kept: the queue takes another image of this sensor in its place.
  queue.withdrawImage(event.sensorId);
  return true;
}

void Session::onImage(Event& event) {
  SensorState& sensor = sensors[event.sensorId];
  // Past the count: it came while its capture was being stopped.
  if (count > 0 && sensor.queued >= count) {
    queue.imageDone();
    return;
  }
  if (retake(event, &sensor)) return;
  const int sequence = ++sensor.queued;
  char name[64];
  std::snprintf(name, sizeof name, "%s-%03d%s", fileSafe(event.sensorId).c_str(), sequence,
                ktrec::fileExtension(options.format));
  WriteJob job;
  job.record.format = options.format;
  job.record.compression = options.compression;
  job.record.ratio = options.ratio;
  job.record.finger = options.finger;
  job.record.impression = options.impression;
  job.path = joinPath(options.outDir, name);
  job.sequence = sequence;
  const int sheetImages = count > 0 ? count : kInteractiveSheetImages;
  job.thumbnailFactor = thumbnailFactor(event.image.width, event.image.height, sheetImages);
  // The pixels go to the writer; the listeners see the event without them.
  job.event.kind = event.kind;
  job.event.time = event.time;
  job.event.sensorId = event.sensorId;
  job.event.xDpi = event.xDpi;
  job.event.yDpi = event.yDpi;
  job.event.quality = event.quality;
  job.event.qualityFlags = event.qualityFlags;
  job.event.capturedAt = event.capturedAt;
  job.event.image = std::move(event.image);
  eventLines.reserveImage();
  writer.submit(std::move(job));

  // Every image it needs is on its way: the capture can stop while they are
  // written.
  if (count == 0 || sensor.queued < count || !sensor.capturing || options.serveGiven) return;
  sensor.capturing = false;
  std::int32_t code;
  {
    SignalsOpen open;  // the stop may wait for the SDK
    code = host.stopCapture(event.sensorId);
  }
  if (stopped(code)) {
    sensor.finished = true;
  } else {
    console.error("stopCapture(%s) failed: %s", event.sensorId.c_str(),
                  kthost::describeCode(code).c_str());
    failed = true;
  }
}

void Session::handle(Event& event) {
  switch (event.kind) {
    case EventKind::Plug:
      onPlug(event);
      break;
    case EventKind::Unplug: {
      auto found = sensors.find(event.sensorId);
      if (found != sensors.end()) {
        found->second.capturing = false;  // the plug-in stopped it
        found->second.plugged = false;
        found->second.fingerPlaced = false;
      }
      eventLines.say("[%7.3f] unplug   %-10s", event.time, event.sensorId.c_str());
      break;
    }
    case EventKind::FingerDown:
      eventLines.say("[%7.3f] down     %-10s", event.time, event.sensorId.c_str());
      break;
    case EventKind::FingerUp:
      eventLines.say("[%7.3f] up       %-10s", event.time, event.sensorId.c_str());
      break;
    case EventKind::Image:
      onImage(event);
      break;
  }
  for (SessionListener* listener : listeners) listener->onEvent(event, sensors);
}

// After the run has stopped: finger and unplug events are shown, a plug is
// noted (its line, and the sensor in the summary) without a capture; images
// past the count or after a stop are not kept.
void Session::handleAfterStop(Event& event) {
  if (event.kind == EventKind::Plug) {
    notePlug(event);
    for (SessionListener* listener : listeners) listener->onEvent(event, sensors);
  } else if (event.kind != EventKind::Image) {
    handle(event);
  }
}

int Session::captureImages() {
  if (options.interactive && !keys.begin()) failed = true;
  RunEnd end = RunEnd::TimeLimit;
  // Taken from the queue but not handled when a signal or a failure stopped
  // the run: they are handled after the stop, as what comes during it is.
  std::vector<Event> rest;
  for (;;) {
    std::vector<Event> batch = queue.takeAll();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (failed || signalArrived()) {
        rest.assign(std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                    std::make_move_iterator(batch.end()));
        break;
      }
      handle(batch[i]);
    }
    takeWritten();
    // What the features beside the loop asked for, after the events that
    // came with it: a task sees the sensors as they are now.
    for (std::function<void()>& task : queue.takeTasks()) {
      if (failed || signalArrived()) break;
      if (task) task();
    }
    if (failed) {
      end = RunEnd::Failure;
      break;
    }
    if (signalArrived()) {
      end = RunEnd::Signal;
      break;
    }
    if (keys.quitAsked()) {
      end = RunEnd::Quit;
      break;
    }
    // A live view runs on until stopped, whatever the files.
    if (allDone() && !options.serveGiven) {
      end = RunEnd::Done;
      break;
    }
    const double left = timeLimit - now();
    if (left <= 0.0) {
      if (options.serveGiven && allDone()) end = RunEnd::Done;
      break;
    }
    const bool input = waitForEvents(console.terminal() ? std::min(left, kProgressSeconds) : left,
                                     keys.inputOpen());
    if (input) keys.readInput();
    console.setProgress(progressText(timeLimit - now()));
  }
  console.endProgress();
  keys.end();
  if (end == RunEnd::Signal) {
    console.error("%s: stopping", signalName(arrivedSignal()));
    openSignalsForGood();
  }
  closeDown();
  // What was taken before the stop, then what came while the captures
  // stopped (the closing finger-up events among them).
  for (Event& event : rest) handleAfterStop(event);
  for (Event& event : queue.takeAll()) handleAfterStop(event);
  finishWrites();
  RunResult result;
  result.end = end;
  result.signo = finalSignal();
  // Not after a failed write: on a full disk the sheet would only fail too.
  const bool sheetWritten = totalImages > 0 && !writeFailed && writeContactSheet();
  if (!console.quiet()) printSummary(sheetWritten);
  result.failed = failed;
  result.sensors = sensors.size();
  result.images = totalImages;
  result.count = count;
  result.timeLimit = timeLimit;
  return finish(result);
}

// The status, and the line that explains it when no error has.
int Session::finish(const RunResult& result) {
  const ExitDecision decision = decideExit(result);
  if (!decision.message.empty()) console.error("%s", decision.message.c_str());
  for (SessionListener* listener : listeners) listener->onRunEnd(decision.status);
  return decision.status;
}

void Session::note(const std::string& text) { eventLines.say("[%7.3f] %s", now(), text.c_str()); }

std::int32_t Session::startCapture(const std::string& sensorId) {
  const auto found = sensors.find(sensorId);
  if (!host.initialized() || found == sensors.end() || !found->second.plugged) {
    return CAP_ERR_NO_SUCH_SENSOR;
  }
  const std::int32_t code = host.startCapture(sensorId);
  if (code == CAP_OK || code == CAP_ERR_ALREADY_CAPTURING) found->second.capturing = true;
  return code;
}

std::int32_t Session::stopCapture(const std::string& sensorId) {
  const auto found = sensors.find(sensorId);
  if (!host.initialized() || found == sensors.end() || !found->second.plugged) {
    return CAP_ERR_NO_SUCH_SENSOR;
  }
  std::int32_t code;
  {
    SignalsOpen open;  // the stop may wait for the SDK
    code = host.stopCapture(sensorId);
  }
  if (stopped(code)) found->second.capturing = false;
  return code;
}

void Session::stopCaptures() {
  for (auto& entry : sensors) {
    if (!entry.second.capturing) continue;
    entry.second.capturing = false;
    const std::int32_t code = host.stopCapture(entry.first);
    if (!stopped(code)) {
      console.error("stopCapture(%s) failed: %s", entry.first.c_str(),
                    kthost::describeCode(code).c_str());
      failed = true;
    }
  }
}

// Stops every capture, finalizes, destroys the plug-in object and closes the
// libraries. Safe to call twice.
//
// The stops and finalize may wait for the SDK: a signal is taken while they
// run, and once one has come, a second one ends the tool at once.
void Session::closeDown() {
  if (host.initialized()) {
    std::int32_t code;
    {
      SignalsOpen open;
      stopCaptures();
      code = host.finalize();
    }
    if (signalArrived()) openSignalsForGood();
    if (code != CAP_OK) {
      console.error("finalize failed: %s", kthost::describeCode(code).c_str());
      failed = true;
    }
  }
  host.close();
  if (host.recordingFailed()) failed = true;
}

void Session::printSummary(bool sheetWritten) {
  console.say("summary");
  console.say("  sensors seen   %zu", sensors.size());
  for (const auto& entry : sensors) {
    const SensorState& sensor = entry.second;
    std::string detail;
    if (!sensor.sizes.empty()) {
      detail = ", " + sizesText(sensor.sizes) + " pixels at " + resolutionsText(sensor.dpis);
    }
    if (!sensor.scannerId.empty()) detail += ", scanner " + sensor.scannerId;
    if (sensor.retaken > 0) {
      detail += ", " + std::to_string(sensor.retaken) +
                (sensor.retaken == 1 ? " placement" : " placements") + " retaken for quality";
    }
    std::string images = std::to_string(sensor.images);
    if (count > 0) {
      images += " of " + std::to_string(count) + " images";
    } else {
      images += sensor.images == 1 ? " image" : " images";
    }
    console.say("  %-10s     %s%s", entry.first.c_str(), images.c_str(), detail.c_str());
  }
  if (totalImages > 0 && firstPlug >= 0.0) {
    console.say("  first plug to last image  %.3f s", lastImage - firstPlug);
  }
  const long images = queue.droppedImages();
  const long events = queue.droppedEvents();
  if (images > 0 || events > 0) {
    console.say("  dropped        %ld image%s and %ld finger event%s while the writer caught up",
                images, images == 1 ? "" : "s", events, events == 1 ? "" : "s");
  }
  if (sheetWritten) {
    console.say("  contact sheet  %s", joinPath(options.outDir, kContactSheetName).c_str());
  }
}

}  // namespace ktcap
