// kt-capture: captures fingerprint images from every attached scanner through
// the Suprema capture plug-in. See --help and the README.
#include <cstdio>
#include <string>

#include "capture_session.h"
#include "exit_status.h"
#include "options.h"
#include "png_writer.h"
#include "signals.h"

int main(int argc, char** argv) {
  // Before anything can start a thread.
  ktcap::prepareSignals();
  ktcap::captureFileModeFromUmask();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  ktcap::Options options;
  std::string error;
  if (!ktcap::parseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kt-capture: %s\n", error.c_str());
    return ktcap::kExitUsage;
  }
  if (options.help) {
    std::fputs(ktcap::usageText(), stdout);
    return ktcap::kExitComplete;
  }
  return ktcap::runSession(options);
}
