// kt-capture: captures fingerprint images from every attached scanner through
// the Suprema capture plug-in. See --help and the README. The same program
// on Linux and on Windows: what differs is behind platform/.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check/setup_check.h"
#include "common/printable.h"
#include "files/verify_records.h"
#include "live_link.h"
#include "platform/signals.h"
#include "platform/tool_env.h"
#include "session/capture_session.h"
#include "session/exit_status.h"
#include "session/options.h"

int main(int argc, char** argv) {
  // Before anything can start a thread.
  ktcap::prepareSignals();
  ktcap::toolEnv()->prepareConsole();

  // The arguments as UTF-8 (on Windows from the system's UTF-16 copy).
  std::vector<std::string> arguments = ktcap::toolEnv()->arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);

  ktcap::Options options;
  const ktcap::Status parsed =
      ktcap::parseOptions(static_cast<int>(arguments.size()), pointers.data(), &options);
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
  if (options.serveGiven) {
    const ktcap::Status served = ktcap::checkServe(options);
    if (!served.ok()) {
      std::fprintf(stderr, "kt-capture: %s\n", ktcap::printable(served.message()).c_str());
      return ktcap::kExitUsage;
    }
  }
  ktcap::Session session(options);
  std::unique_ptr<ktcap::LiveLink> live;
  if (options.serveGiven) live = ktcap::openLiveView(options, session);
  const int status = session.run();
  // Before the session goes: the server's threads post to it. Signals are
  // open meanwhile, so that one more always ends the tool.
  if (live) {
    const ktcap::SignalsOpen open;
    live->close("kt-capture has stopped");
  }
  return status;
}
