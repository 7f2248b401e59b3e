// The exit status of kt-capture for every way a run can end, and the line
// that explains it.
#include "session/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace {

using ktcap::RunEnd;
using ktcap::RunResult;

struct ExitCase {
  const char* name;
  RunResult result;
  int status;
  std::string message;
};

RunResult ended(RunEnd end, std::size_t sensors, int images, int count = 3,
                double timeLimit = 30.0) {
  RunResult result;
  result.end = end;
  result.sensors = sensors;
  result.images = images;
  result.count = count;
  result.timeLimit = timeLimit;
  return result;
}

RunResult withSignal(RunResult result, int signo) {
  result.signo = signo;
  return result;
}

RunResult withFailure(RunResult result) {
  result.failed = true;
  return result;
}

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, FollowsHowTheRunEnded) {
  const ExitCase& c = GetParam();
  const ktcap::ExitDecision decision = ktcap::decideExit(c.result);
  EXPECT_EQ(decision.status, c.status);
  EXPECT_EQ(decision.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    testing::Values(
        ExitCase{"Done", ended(RunEnd::Done, 2, 6), 0, ""},
        ExitCase{"Quit", ended(RunEnd::Quit, 1, 0, 0), 0, ""},
        // A signal outweighs everything, also one taken after the loop ended
        // in some other way, and an error.
        ExitCase{"Interrupted", withSignal(ended(RunEnd::Signal, 2, 4), SIGINT), 130, ""},
        ExitCase{"Terminated", withSignal(ended(RunEnd::Signal, 2, 4), SIGTERM), 143, ""},
        ExitCase{"SignalDuringAStop", withSignal(ended(RunEnd::Done, 2, 6), SIGTERM), 143, ""},
        ExitCase{"SignalAfterAnError",
                 withSignal(withFailure(ended(RunEnd::Failure, 1, 1)), SIGINT), 130, ""},
        // The error has been reported already: no second line.
        ExitCase{"Failure", withFailure(ended(RunEnd::Failure, 1, 1)), 1, ""},
        ExitCase{"ErrorWhileClosing", withFailure(ended(RunEnd::Done, 2, 6)), 1, ""},
        ExitCase{"NoSensor", ended(RunEnd::TimeLimit, 0, 0, 3, 0.5), 1,
                 "no sensor arrived within 0.5 s"},
        ExitCase{"NoImage", ended(RunEnd::TimeLimit, 2, 0, 3, 0.5), 1,
                 "time limit (0.5 s) reached without an image"},
        ExitCase{"SomeImages", ended(RunEnd::TimeLimit, 2, 1, 3, 1), 3,
                 "time limit (1 s) reached before every sensor had 3 images"},
        ExitCase{"SomeImagesOfOne", ended(RunEnd::TimeLimit, 2, 1, 1, 2), 3,
                 "time limit (2 s) reached before every sensor had 1 image"},
        ExitCase{"ImagesWithoutACount", ended(RunEnd::TimeLimit, 1, 5, 0, 2), 3,
                 "time limit (2 s) reached"},
        // --list: done once a sensor was seen.
        ExitCase{"ListSawASensor", ended(RunEnd::Done, 1, 0, 0, 1), 0, ""},
        ExitCase{"ListSawNone", ended(RunEnd::TimeLimit, 0, 0, 0, 1), 1,
                 "no sensor arrived within 1 s"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
