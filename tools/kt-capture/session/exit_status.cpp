#include "session/exit_status.h"

#include <cstdio>

namespace ktcap {

namespace {
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
}  // namespace

ExitDecision decideExit(const RunResult& result) {
  if (result.signo != 0) return {128 + result.signo, ""};
  if (result.failed) return {kExitFailure, ""};
  if (result.end == RunEnd::Done || result.end == RunEnd::Quit) return {kExitComplete, ""};
  const std::string limit = seconds(result.timeLimit);
  if (result.sensors == 0) return {kExitFailure, "no sensor arrived within " + limit + " s"};
  if (result.images == 0) {
    return {kExitFailure, "time limit (" + limit + " s) reached without an image"};
  }
  if (result.count == 0) return {kExitPartial, "time limit (" + limit + " s) reached"};
  return {kExitPartial, "time limit (" + limit + " s) reached before every sensor had " +
                            std::to_string(result.count) +
                            (result.count == 1 ? " image" : " images")};
}

}  // namespace ktcap
