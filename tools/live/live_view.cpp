#include "live_view.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include "code_names.h"
#include "common/printable.h"

namespace ktcap::live {

namespace {

// How long a request waits for the main thread, which acts between events.
constexpr auto kMainThreadWait = std::chrono::seconds(5);

RunInfo runInfoOf(const Options& options) {
  RunInfo info;
  info.version = KT_CAPTURE_VERSION;
  info.filesPerSensor = options.count;
  info.outDir = options.outDir;
  info.fileFormat = ktrec::formatName(options.format);
  return info;
}

ActionResult resultOf(std::int32_t code) {
  switch (code) {
    case CAP_OK:
      return {};
    case CAP_ERR_NO_SUCH_SENSOR:
      return {404, "no such sensor is plugged"};
    case CAP_ERR_ALREADY_CAPTURING:
      return {409, "it is capturing already"};
    case CAP_ERR_NOT_CAPTURING:
      return {409, "it is not capturing"};
    default:
      return {500, "the plug-in said " + kthost::describeCode(code)};
  }
}

// Why the URL file may not go into the captures folder: "" when the folder
// is the user's own and no one else may write in it, so that nobody else
// can have written, replaced or removed what the user later reads there.
std::string urlFolderProblem(int folder) {
  struct stat st;
  if (fstat(folder, &st) != 0) return std::strerror(errno);
  if (st.st_uid != geteuid()) return "the folder belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("others may write in the folder (mode ") + mode + ")";
  }
  return std::string();
}

// Writes the whole URL, token included, to `name` in the captures folder,
// for the owner only: a new file of its own, made here (never one found
// there) and renamed over `name`. False when it cannot.
bool writeUrlFile(int folder, const char* name, const std::string& url) {
  const std::string temporary = std::string(".") + name + "." + std::to_string(getpid());
  unlinkat(folder, temporary.c_str(), 0);  // a leftover of a killed run of this process ID
  const int fd =
      openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = url + "\n";
  bool ok = fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok && renameat(folder, temporary.c_str(), folder, name) == 0;
  if (!ok) unlinkat(folder, temporary.c_str(), 0);
  return ok;
}

std::string endReason(int exitStatus) {
  if (exitStatus == 128 + SIGINT) return "interrupted with Ctrl-C";
  if (exitStatus == 128 + SIGTERM) return "stopped by SIGTERM";
  if (exitStatus == kExitComplete) return "the run is complete";
  if (exitStatus == kExitPartial) return "the time limit came";
  return "exit status " + std::to_string(exitStatus);
}

}  // namespace

LiveView::LiveView(const Options& options, const ListenAddress& address)
    : address(address),
      outDir(options.outDir),
      quiet(options.quiet),
      hub(runInfoOf(options)),
      server(hub, *this) {}

LiveView::~LiveView() { close("kt-capture has stopped"); }

void LiveView::close(const std::string& reason) {
  closing = true;   // a request waiting for the main thread gives up
  hub.end(reason);  // the streams end, so the server's threads can be joined
  server.stop();
}

Status LiveView::onStart(SessionControl& session) {
  control = &session;
  // The simulator's buttons work only with the simulated SDK.
  const bool simulated = session.simulator() && simulatorLink.bind(session.vendorLibrary()).ok();
  hub.setSimulated(simulated);
  if (!hub.start()) {
    std::fprintf(stderr, "kt-capture: cannot start the live view's encoder thread\n");
    return Status::error("no encoder");
  }
  Status started = server.start(address, simulated ? this : nullptr);
  if (!started.ok()) {
    std::fprintf(stderr, "kt-capture: live view: %s\n", printable(started.message()).c_str());
    return started;
  }
  if (!address.loopback) {
    std::fprintf(stderr,
                 "kt-capture: warning: the live view listens on %s, which is not loopback: "
                 "whoever can reach it and has the URL can move the scanners\n",
                 printable(address.host).c_str());
  }
  session.setImageTap(this);
  // The token is the page's only key: it goes to the owner's terminal and
  // an owner-only file, never into a log that others may read.
  const int folder = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) hub.setCaptureFolder(folder);
  const std::string problem = folder >= 0 ? urlFolderProblem(folder) : std::strerror(errno);
  const bool urlFile = problem.empty() && writeUrlFile(folder, kUrlFileName, server.url());
  const std::string where = urlFile ? "its token is in " + outDir + "/" + kUrlFileName
                                    : "its token is shown only on a terminal";
  if (isatty(STDOUT_FILENO) == 1 && !quiet) {
    std::printf("live view: %s\n", printable(server.url()).c_str());
  } else if (!quiet) {
    std::printf("live view: %s (%s)\n", printable(server.baseUrl()).c_str(),
                printable(where).c_str());
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "kt-capture: live view: %s/%s is not written: %s%s\n",
                 printable(outDir).c_str(), kUrlFileName, printable(problem).c_str(),
                 quiet ? "; the page's URL is not shown" : "");
  } else if (!urlFile && quiet) {
    std::fprintf(stderr, "kt-capture: live view: cannot write %s/%s; the page's URL is not shown\n",
                 printable(outDir).c_str(), kUrlFileName);
  }
  std::fflush(stdout);
  return Status();
}

void LiveView::tell(const std::string& sensorId, const SensorTable& sensors) {
  const auto found = sensors.find(sensorId);
  if (found == sensors.end()) return;
  hub.updateSensor(sensorId, found->second.scannerId, found->second.plugged,
                   found->second.capturing);
}

void LiveView::onEvent(const Event& event, const SensorTable& sensors) {
  switch (event.kind) {
    case EventKind::Plug:
    case EventKind::Unplug:
    case EventKind::Image:
      tell(event.sensorId, sensors);
      break;
    case EventKind::FingerDown:
      hub.fingerChanged(event.sensorId, true);
      break;
    case EventKind::FingerUp:
      hub.fingerChanged(event.sensorId, false);
      tell(event.sensorId, sensors);
      break;
  }
}

// What the file is now, so that the page is served this file and no other.
void LiveView::onImageWritten(const Event& event, const std::string& path, int) {
  const int folder = hub.captureFolder();
  if (folder < 0) return;
  const std::size_t slash = path.rfind('/');
  SavedCapture file;
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat written {};
  if (fstatat(folder, file.name.c_str(), &written, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(written.st_mode)) {
    return;
  }
  file.size = static_cast<std::uint64_t>(written.st_size);
  file.device = static_cast<std::uint64_t>(written.st_dev);
  file.inode = static_cast<std::uint64_t>(written.st_ino);
  hub.imageSaved(event.sensorId, file);
}

void LiveView::onRunEnd(int exitStatus) { close(endReason(exitStatus)); }

void LiveView::onImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                       int xDpi, int yDpi) {
  try {
    hub.offerImage(sensorId, width, height, pixels, xDpi, yDpi);
  } catch (...) {
    // Out of memory for a copy: the view misses this image, the capture goes on.
  }
}

ActionResult LiveView::onMainThread(std::function<ActionResult()> work) {
  // Queued, running or withdrawn: a request that gives up withdraws its
  // task, which then does nothing when the main thread comes to it.
  enum : int { kQueued, kRunning, kWithdrawn };
  auto state = std::make_shared<std::atomic<int>>(kQueued);
  auto promise = std::make_shared<std::promise<ActionResult>>();
  std::future<ActionResult> future = promise->get_future();
  control->post([state, promise, work] {
    int queued = kQueued;
    if (!state->compare_exchange_strong(queued, kRunning)) return;
    promise->set_value(work());
  });
  const auto withdraw = [&state] {
    int queued = kQueued;
    return state->compare_exchange_strong(queued, kWithdrawn);
  };
  // In slices, so that a request does not hold up the end of the run.
  const auto deadline = std::chrono::steady_clock::now() + kMainThreadWait;
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const bool late = std::chrono::steady_clock::now() > deadline;
    if ((closing || late) && withdraw()) {
      return {503, closing ? "kt-capture is ending"
                           : "kt-capture did not get to it in time; nothing was done, try again"};
    }
    // Running already: its answer comes once the main thread is done.
  }
  try {
    return future.get();
  } catch (...) {
    return {503, "kt-capture is ending"};  // the task was dropped unrun
  }
}

ActionResult LiveView::startCapture(const std::string& sensorId) {
  return onMainThread([this, sensorId] {
    const ActionResult result = resultOf(control->startCapture(sensorId));
    if (result.status == 200) control->note("page     start    " + sensorId);
    tell(sensorId, control->sensorTable());
    return result;
  });
}

ActionResult LiveView::stopCapture(const std::string& sensorId) {
  return onMainThread([this, sensorId] {
    const ActionResult result = resultOf(control->stopCapture(sensorId));
    if (result.status == 200) control->note("page     stop     " + sensorId);
    tell(sensorId, control->sensorTable());
    return result;
  });
}

void LiveView::logged(const ActionResult& result, const std::string& what) {
  if (result.status != 200 || closing) return;
  // IDs come from the client: no byte of theirs reaches the terminal as a
  // control character.
  const std::string line = "page     " + printable(what);
  SessionControl* session = control;
  session->post([session, line] { session->note(line); });
}

bool LiveView::hasScanner(const std::string& scannerId) {
  return simulatorLink.hasScanner(scannerId);
}

ActionResult LiveView::setFinger(const std::string& scannerId, bool on) {
  const ActionResult result = simulatorLink.setFinger(scannerId, on);
  logged(result, std::string(on ? "place    finger on " : "lift     finger off ") + scannerId);
  return result;
}

ActionResult LiveView::attach(const std::string& scannerId, int width, int height, int dpi) {
  const ActionResult result = simulatorLink.attach(scannerId, width, height, dpi);
  logged(result, "attach   " + scannerId + "  " + std::to_string(width) + "x" +
                     std::to_string(height) + " at " + std::to_string(dpi) + " dpi");
  return result;
}

ActionResult LiveView::detach(const std::string& scannerId) {
  const ActionResult result = simulatorLink.detach(scannerId);
  logged(result, "detach   " + scannerId);
  return result;
}

ActionResult LiveView::feed(const std::string& scannerId, const GrayImage& image) {
  const ActionResult result = simulatorLink.feed(scannerId, image);
  logged(result, "feed     " + scannerId + "  " + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + ", its next capture");
  return result;
}

}  // namespace ktcap::live
