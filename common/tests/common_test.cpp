#include <gtest/gtest.h>

#include <string>

#include "common/Status.h"
#include "common/decimal.h"
#include "common/printable.h"
#include "common/quote.h"

namespace {

TEST(QuoteForLine, KeepsTheLinePrintableAndShort) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string quoted;
  };
  const Case cases[] = {
      {"", 64, "\"\""},
      {"SIM-A", 64, "\"SIM-A\""},
      {"a\nb\tc\x7f", 64, "\"a?b?c?\""},
      {"\xc3\xa9t\xc3\xa9", 64, "\"??t??\""},
      {"abcdef", 6, "\"abcdef\""},
      {"abcdefg", 6, "\"abcdef...\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ktcap::quoteForLine(c.text, c.limit), c.quoted) << c.text;
  }
}

TEST(Printable, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"SIM-A-000001 /a b", "SIM-A-000001 /a b"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // a title change and a bell
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x84\xa2 \xf0\x9f\x91\x86",
       "\xc3\xa9t\xc3\xa9 \xe2\x84\xa2 \xf0\x9f\x91\x86"},
      {"\x9b"
       "2J",
       "\\x9b2J"},  // a raw C1 CSI
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},                     // the same, UTF-8 encoded
      {"\xc3", "\\xc3"},                    // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(ktcap::printable(c.text), c.shown) << c.shown;
}

TEST(ParseDecimal, TakesPlainDigitsInRangeOnly) {
  struct Case {
    std::string text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"0", true, 0},   {"42", true, 42},         {"100", true, 100},      {"101", false, 0},
      {"", false, 0},   {"-1", false, 0},         {"+1", false, 0},        {" 1", false, 0},
      {"1x", false, 0}, {"0000000042", false, 0}, {"999999999", false, 0},
  };
  for (const Case& c : cases) {
    int value = -7;
    EXPECT_EQ(ktcap::parseDecimal(c.text, 0, 100, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -7) << c.text << ": written only on success";
  }
}

TEST(Status, SaysSuccessOrWhyItFailed) {
  const ktcap::Status success = ktcap::Status::success();
  EXPECT_TRUE(success.ok());
  EXPECT_EQ(success.message(), "");
  EXPECT_TRUE(ktcap::Status().ok());

  const ktcap::Status failure = ktcap::Status::error("cannot open 'x': No such file");
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.message(), "cannot open 'x': No such file");
  EXPECT_FALSE(ktcap::Status::error("").ok()) << "an empty message is still a failure";
}

// Steps that stop at the first error and hand it on unchanged.
ktcap::Status steps(const ktcap::Status& first, const ktcap::Status& second, int* done) {
  KT_RETURN_IF_ERROR(first);
  ++*done;
  KT_RETURN_IF_ERROR(second);
  ++*done;
  return ktcap::Status();
}

TEST(Status, ReturnIfErrorHandsTheFirstErrorOn) {
  int done = 0;
  EXPECT_TRUE(steps(ktcap::Status(), ktcap::Status(), &done).ok());
  EXPECT_EQ(done, 2);
  done = 0;
  const ktcap::Status failed = steps(ktcap::Status(), ktcap::Status::error("second"), &done);
  EXPECT_EQ(failed.message(), "second");
  EXPECT_EQ(done, 1);
  done = 0;
  EXPECT_EQ(steps(ktcap::Status::error("first"), ktcap::Status::error("second"), &done).message(),
            "first");
  EXPECT_EQ(done, 0);
}

}  // namespace
