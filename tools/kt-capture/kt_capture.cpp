// kt-capture: captures fingerprint images from every attached scanner through
// the Suprema capture plug-in. See --help and the README.
#include <cstdio>
#include <memory>
#include <string>

#include "check/setup_check.h"
#include "common/printable.h"
#include "files/verify_records.h"
#include "live/access.h"
#include "live/live_view.h"
#include "platform/signals.h"
#include "session/capture_session.h"
#include "session/exit_status.h"
#include "session/options.h"

int main(int argc, char** argv) {
  // Before anything can start a thread.
  ktcap::prepareSignals();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  ktcap::Options options;
  const ktcap::Status parsed = ktcap::parseOptions(argc, argv, &options);
  if (!parsed.ok()) {
    std::fprintf(stderr, "kt-capture: %s\n", ktcap::printable(parsed.message()).c_str());
    return ktcap::kExitUsage;
  }
  if (options.help) {
    std::fputs(ktcap::usageText(), stdout);
    return ktcap::kExitComplete;
  }
  if (options.version) {
    std::printf("kt-capture %s\n", KT_CAPTURE_VERSION);
    return ktcap::kExitComplete;
  }
  if (options.check) return ktcap::runSetupCheck(options);
  if (options.verify) return ktcap::verifyRecords(options.verifyFiles, stdout);
  ktcap::live::ListenAddress address;
  if (options.serveGiven) {
    const ktcap::Status served = ktcap::live::parseListenAddress(options.serve, &address);
    if (!served.ok()) {
      std::fprintf(stderr, "kt-capture: %s\n", ktcap::printable(served.message()).c_str());
      return ktcap::kExitUsage;
    }
  }
  ktcap::Session session(options);
  std::unique_ptr<ktcap::live::LiveView> live;
  if (options.serveGiven) {
    live = std::make_unique<ktcap::live::LiveView>(options, address);
    session.addListener(live.get());
  }
  const int status = session.run();
  // Before the session goes: the server's threads post to it. Signals are
  // open meanwhile, so that one more always ends the tool.
  if (live) {
    const ktcap::SignalsOpen open;
    live->close("kt-capture has stopped");
  }
  return status;
}
