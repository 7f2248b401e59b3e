// kt-live-files-bench: kt-capture's files per second with and without 16
// viewers of its live view, in the simulator's zero-delay flood, in
// alternate rounds of one run. (A paced run is not made: the fingers' pace
// would cap both at the same rate, so its ratio could not fail.)
//
// Each round is one kt-capture --serve run with two simulated scanners whose
// fingers start (kt-sim auto) once the viewers are watching; its rate is the
// files written (--count per sensor) over the time from that start to the
// last file. The rounds without viewers run the same, served and unwatched.
// Prints one JSON object.
//
//   kt-live-files-bench --kt-capture PATH --kt-sim PATH [--quick] [--rounds N] [--count N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "viewer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr int kViewers = 16;

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Starts `argv` with its output thrown away; its pid, or -1.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The CPU time a process has used so far, in seconds (utime + stime).
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

struct Args {
  std::string ktCapture;
  std::string ktSim;
  int rounds = 5;
  int count = 400;
};

struct RunResult {
  double filesPerSecond = 0;
  double cpuPerFile = 0;  // kt-capture's CPU seconds per file, start to last file
  long fetched = 0;       // images the viewers fetched
};

// One kt-capture run.
bool oneRun(const Args& args, const char* fingers, int viewerCount, RunResult* result) {
  char pattern[] = "/tmp/kt-live-files-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  const std::string work = pattern;
  const std::string socketPath = work + "/ktsim.sock";
  const std::string out = work + "/captures";
  const std::string scenario =
      "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=off;socket=" + socketPath;
  const pid_t tool =
      spawn({args.ktCapture, "--serve", "0", "--scenario", scenario, "--out", out, "--count",
             std::to_string(args.count), "--time-limit", "120", "--quiet"});
  bool ok = tool > 0;
  const std::string urlFile = out + "/live-view.url";
  const auto until = Clock::now() + kDeadline;
  while (ok && !(exists(urlFile) && exists(socketPath))) {
    if (Clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::unique_ptr<ktbench::Viewer>> viewers;
  if (ok) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the plugs
    std::ifstream in(urlFile);
    std::string url;
    std::getline(in, url);
    const std::size_t colon = url.rfind(':');
    const int port = std::atoi(url.c_str() + colon + 1);
    const std::string token = url.substr(url.find("token=") + 6);
    for (int i = 0; i < viewerCount; ++i) {
      viewers.push_back(std::make_unique<ktbench::Viewer>(port, token));
    }
    for (const auto& viewer : viewers) {
      while (!viewer->connected() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const pid_t sim = spawn({args.ktSim, "--socket", socketPath, "auto", fingers});
    ok = sim > 0 && WIFEXITED(waitFor(sim));
  }
  const auto from = Clock::now();
  const double cpuFrom = tool > 0 ? cpuSeconds(tool) : 0;
  char last[16];
  std::snprintf(last, sizeof last, "-%03d.png", args.count);  // each sensor's last file
  while (ok && !(exists(out + "/Supr000001" + last) && exists(out + "/Supr000002" + last))) {
    if (Clock::now() > until) ok = false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  const double cpu = tool > 0 ? cpuSeconds(tool) - cpuFrom : 0;
  if (tool > 0) {
    kill(tool, SIGTERM);
    waitFor(tool);
  }
  result->fetched = 0;
  for (const auto& viewer : viewers) {
    viewer->join();
    result->fetched += viewer->fetched();
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  result->filesPerSecond = 2.0 * args.count / seconds;
  result->cpuPerFile = cpu / (2.0 * args.count);
  return ok;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kt-capture" && i + 1 < argc) {
      args.ktCapture = argv[++i];
    } else if (arg == "--kt-sim" && i + 1 < argc) {
      args.ktSim = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      args.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--count" && i + 1 < argc) {
      args.count = std::clamp(std::atoi(argv[++i]), 1, 999);
    } else if (arg == "--quick") {
      args.rounds = 1;
      args.count = 20;
    } else {
      args.ktCapture.clear();
      break;
    }
  }
  if (args.ktCapture.empty() || args.ktSim.empty()) {
    std::fprintf(stderr,
                 "usage: kt-live-files-bench --kt-capture PATH --kt-sim PATH [--quick] "
                 "[--rounds N] [--count N]\n");
    return 2;
  }
  std::printf("{\"viewers\": %d, \"rounds\": %d, \"filesPerRun\": %d", kViewers, args.rounds,
              2 * args.count);
  const struct {
    const char* name;
    const char* fingers;
  } modes[] = {{"flood", "0/0"}};
  for (const auto& mode : modes) {
    std::vector<double> plain;
    std::vector<double> live;
    std::vector<double> ratios;
    std::vector<double> fetches;
    std::vector<double> cpuPlain;
    std::vector<double> cpuLive;
    for (int round = 0; round < args.rounds; ++round) {
      RunResult alone;
      RunResult watched;
      // Alternate which goes first, so that neither always meets a warmer machine.
      const bool watchedFirst = round % 2 == 1;
      bool ok = true;
      if (watchedFirst) ok = oneRun(args, mode.fingers, kViewers, &watched);
      ok = ok && oneRun(args, mode.fingers, 0, &alone);
      if (!watchedFirst) ok = ok && oneRun(args, mode.fingers, kViewers, &watched);
      if (!ok) {
        std::fprintf(stderr, "kt-live-files-bench: a run of kt-capture failed\n");
        return 1;
      }
      plain.push_back(alone.filesPerSecond);
      live.push_back(watched.filesPerSecond);
      ratios.push_back(watched.filesPerSecond / alone.filesPerSecond);
      fetches.push_back(static_cast<double>(watched.fetched));
      cpuPlain.push_back(alone.cpuPerFile * 1e6);
      cpuLive.push_back(watched.cpuPerFile * 1e6);
    }
    std::printf(
        ", \"%s\": {\"plainFilesPerSecond\": %.0f, \"liveFilesPerSecond\": %.0f, \"ratio\": %.3f, "
        "\"ratioMin\": %.3f, \"ratioMax\": %.3f, \"imagesFetchedPerRun\": %.0f, "
        "\"plainCpuUsPerFile\": %.0f, \"liveCpuUsPerFile\": %.0f}",
        mode.name, median(plain), median(live), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), median(fetches), median(cpuPlain),
        median(cpuLive));
  }
  std::printf("}\n");
  return 0;
}
