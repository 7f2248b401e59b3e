// The names hosts print for the plug-in's return codes.
#include "code_names.h"

#include <gtest/gtest.h>

#include <string>

#include "ktcapture/KtCaptureBase.h"

namespace {

TEST(CodeNames, NameEveryCodeOfTheHostHeaderAndOnlyThose) {
  const struct {
    std::int32_t code;
    const char* text;
  } kCodes[] = {
      {CAP_OK, "CAP_OK (0)"},
      {CAP_ERR_LOAD_LIBRARY, "CAP_ERR_LOAD_LIBRARY (-1)"},
      {CAP_ERR_NO_SUCH_SENSOR, "CAP_ERR_NO_SUCH_SENSOR (-4)"},
      {CAP_ERR_NOT_SUPPORTED, "CAP_ERR_NOT_SUPPORTED (-6)"},
      {CAP_ERR_ALREADY_INITIALIZED, "CAP_ERR_ALREADY_INITIALIZED (-7)"},
      {CAP_ERR_INIT_FAILED, "CAP_ERR_INIT_FAILED (-8)"},
      {CAP_ERR_NOT_INITIALIZED, "CAP_ERR_NOT_INITIALIZED (-9)"},
      {CAP_ERR_WRONG_THREAD, "CAP_ERR_WRONG_THREAD (-10)"},
      {CAP_ERR_ALREADY_CAPTURING, "CAP_ERR_ALREADY_CAPTURING (-11)"},
      {CAP_ERR_NOT_CAPTURING, "CAP_ERR_NOT_CAPTURING (-12)"},
      // Not codes: the values between and beyond them.
      {-2, "unknown code (-2)"},
      {-13, "unknown code (-13)"},
      {1, "unknown code (1)"},
  };
  for (const auto& c : kCodes) EXPECT_EQ(kthost::describeCode(c.code), c.text);
}

}  // namespace
