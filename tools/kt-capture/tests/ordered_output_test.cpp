// ordered_output_test.cpp - the run's lines in the order of its events
// while files are written behind them: a message that comes while an
// earlier image's file is still being written waits for that image's line.
#include "session/ordered_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(OrderedOutput, EveryLineWaitsForTheImagesBeforeIt) {
  struct Step {
    std::function<void(ktcap::OrderedOutput&)> act;
    std::string printed;  // by this step
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing waits: at once", {{[](ktcap::OrderedOutput& o) { o.say("plug A"); }, "plug A\n"}}},
      {"a message behind an image being written",
       {{[](ktcap::OrderedOutput& o) { o.reserveImage(); }, ""},
        {[](ktcap::OrderedOutput& o) { o.say("up A"); }, ""},
        {[](ktcap::OrderedOutput& o) { o.imageWritten({"image A 1/3"}); }, "image A 1/3\nup A\n"},
        {[](ktcap::OrderedOutput& o) { o.say("down A"); }, "down A\n"}}},
      {"two images written out of turn",
       {{[](ktcap::OrderedOutput& o) { o.reserveImage(); }, ""},
        {[](ktcap::OrderedOutput& o) { o.say("m1"); }, ""},
        {[](ktcap::OrderedOutput& o) { o.reserveImage(); }, ""},
        {[](ktcap::OrderedOutput& o) { o.say("m2"); }, ""},
        // The oldest place takes the first image written: its line, then
        // what waited for it alone.
        {[](ktcap::OrderedOutput& o) { o.imageWritten({"image 1"}); }, "image 1\nm1\n"},
        {[](ktcap::OrderedOutput& o) { o.imageDropped(); }, "m2\n"}}},
      {"flushed at the end with a place still kept",
       {{[](ktcap::OrderedOutput& o) { o.reserveImage(); }, ""},
        {[](ktcap::OrderedOutput& o) { o.say("failed"); }, ""},
        {[](ktcap::OrderedOutput& o) { o.flush(); }, "failed\n"},
        {[](ktcap::OrderedOutput& o) { o.say("summary"); }, "summary\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ktcap::Console console(false, false);
    ktcap::OrderedOutput output(console);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      testing::internal::CaptureStdout();
      c.steps[i].act(output);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.steps[i].printed) << "step " << i + 1;
    }
  }
}

}  // namespace
