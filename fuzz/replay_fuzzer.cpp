// replay_fuzzer.cpp - one fuzz input is one recording, played back by the
// simulator to the plug-in, which a host drives: the path a damaged or
// hostile recording takes in `kt-capture --replay`.
//
// The input is a recording folder in one file, in the recording reader's
// fuzzer format (sdk/recording/fuzz/seed_format.h). Only recordings the
// reader accepts go on: they are written to a folder, the simulator loads
// them (replay=DIR, 1000 times the recorded pace), and a host initializes
// the plug-in, starts a capture on every sensor it hears of, reads every
// byte of every image it gets, and after a short while stops them and
// finalizes. Built under AddressSanitizer, a replay that writes past a
// buffer the plug-in sized, or an image callback whose size and pixels
// disagree, is a crash. Pauses of the plug-in are shortened (FastEnv), so
// a monitor cycle takes microseconds.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ktsim.h"
#include "recording/fuzz/seed_format.h"
#include "recording/reader.h"
#include "service/KtCaptureSuprema.h"
#include "testing/FastEnv.h"

namespace {

using kt::KtCaptureSuprema;

// How long the host lets a replay run: until nothing has come for kQuiet,
// and at most kSession (at 1000 times the pace, 300 s of the recording).
constexpr std::chrono::milliseconds kSession{300};
constexpr std::chrono::milliseconds kQuiet{50};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "replay fuzzer: %s\n", what);
  std::abort();
}

class MemorySource : public ktrec::Source {
 public:
  explicit MemorySource(const std::map<std::string, std::string>& all) : files(all) {}
  ktcap::Status read(const std::string& name, std::int64_t limit, std::string* bytes) override {
    const auto it = files.find(name);
    if (it == files.end() || static_cast<std::int64_t>(it->second.size()) > limit) {
      return ktcap::Status::error("not there");
    }
    *bytes = it->second;
    return ktcap::Status();
  }

 private:
  const std::map<std::string, std::string>& files;
};

// The folder the recordings are written to, one for the process.
const std::string& folder() {
  static const std::string path = [] {
    char name[] = "/tmp/kt-replay-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) broken("no temporary folder");
    return std::string(name);
  }();
  return path;
}

void writeFolder(const std::map<std::string, std::string>& files) {
  static std::set<std::string> written;
  for (const std::string& name : written) unlink((folder() + "/" + name).c_str());
  written.clear();
  for (const auto& [name, bytes] : files) {
    if (name.find('/') != std::string::npos || name.empty() || name[0] == '.') continue;
    // The reader reads only names of its own, all short and plain: a longer
    // one, or one with a NUL in it, is never asked for, and no folder could
    // hold it.
    if (name.size() > NAME_MAX || name.find('\0') != std::string::npos) continue;
    FILE* f = std::fopen((folder() + "/" + name).c_str(), "wb");
    if (f == nullptr) broken("cannot write the recording");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    written.insert(name);
  }
}

// What the plug-in's callbacks hand the host.
std::mutex gMu;
std::set<std::string> gPlugged;  // guarded by gMu
std::atomic<long> gImages{0};
std::atomic<unsigned> gSink{0};
std::atomic<std::int64_t> gLastCallback{0};  // steady clock, ns

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void onMonitor(const char* sensorId, std::int32_t event) {
  gLastCallback.store(nowNs());
  if (sensorId == nullptr) broken("a plug event without a sensor ID");
  std::lock_guard<std::mutex> lock(gMu);
  if (event == CAP_EVENT_SENSOR_PLUG) gPlugged.insert(sensorId);
  if (event == CAP_EVENT_SENSOR_UNPLUG) gPlugged.erase(sensorId);
}

void onFinger(const char*, std::int32_t) { gLastCallback.store(nowNs()); }

void onImage(const char*, std::int32_t width, std::int32_t height, const unsigned char* pixels,
             std::int32_t, std::int32_t) {
  if (width <= 0 || height <= 0 || pixels == nullptr) broken("an image without pixels");
  // Every byte is read: under ASan a buffer smaller than its size is a crash.
  unsigned sum = 0;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < n; ++i) sum += pixels[i];
  gSink.fetch_add(sum);
  gImages.fetch_add(1);
  gLastCallback.store(nowNs());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::map<std::string, std::string> files =
      ktrec::splitSeed(std::string(reinterpret_cast<const char*>(data), size));
  {
    MemorySource source(files);
    ktrec::Recording recording;
    if (!ktrec::readRecording(source, &recording).ok()) return 0;
  }
  writeFolder(files);
  const std::string scenario = "replay=" + folder() + ";replay_speed=1000;fingeron_delay_us=0";
  // A recording that ends cut short says so on stderr; that is not a fault.
  if (ktsim_load_scenario(scenario.c_str()) != 0)
    broken("the simulator refused what the reader took");

  kt::test::FastEnv env;
  kt::test::ScopedEnv scoped(&env);
  {
    std::lock_guard<std::mutex> lock(gMu);
    gPlugged.clear();
  }
  auto* service = KtCaptureSuprema::create();
  if (service == nullptr) broken("no memory for the service");
  if (service->initialize(&onMonitor) == CAP_OK) {
    std::set<std::string> started;
    gLastCallback.store(nowNs());
    const std::int64_t end = nowNs() + std::chrono::nanoseconds(kSession).count();
    while (nowNs() < end &&
           nowNs() - gLastCallback.load() < std::chrono::nanoseconds(kQuiet).count()) {
      std::set<std::string> plugged;
      {
        std::lock_guard<std::mutex> lock(gMu);
        plugged = gPlugged;
      }
      for (const std::string& id : plugged) {
        if (started.insert(id).second) service->startCapture(id.c_str(), &onFinger, &onImage, 0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const std::string& id : started) service->stopCapture(id.c_str());
    if (service->finalize() != CAP_OK) broken("finalize failed");
  }
  delete service;
  if (std::getenv("KT_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "replay fuzzer: %ld images\n", gImages.load());
  }
  ktsim_load_scenario(nullptr);
  return 0;
}
