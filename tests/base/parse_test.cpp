// Decimal numbers from request fields, and dates written as text.
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <optional>
#include <string_view>

namespace {

TEST(ParseDecimalNumber, WholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"6", 6.0},       {"+6.5", 6.5},   {"-0.25", -0.25}, {"1e2", 100.0}, {".5", 0.5},
      {"", std::nullopt}, {"+", std::nullopt}, {"++6", std::nullopt}, {" 6", std::nullopt},
      {"6 ", std::nullopt}, {"6%", std::nullopt}, {"0x10", std::nullopt}, {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::parse_f64(c.text), c.value) << c.text;
  }
  // Not finite numbers read; callers that need a finite one test for it.
  EXPECT_TRUE(std::isnan(*base::parse_f64("nan")));
  EXPECT_TRUE(std::isinf(*base::parse_f64("-inf")));
}

// Four-digit years are written digit by digit and every other year as the formatter writes it:
// both give the same text, zero-padded, a sign only before a negative year.
TEST(FormatDate, WritesEveryYearZeroPadded) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  struct Case {
    base::Date date;
    const char* text;
  } cases[] = {
      {{year(2024), month(3), day(1)}, "2024-03-01"},  {{year(1999), month(12), day(31)}, "1999-12-31"},
      {{year(0), month(1), day(9)}, "0000-01-09"},     {{year(7), month(10), day(10)}, "0007-10-10"},
      {{year(9999), month(12), day(31)}, "9999-12-31"}, {{year(10000), month(1), day(1)}, "10000-01-01"},
      {{year(-5), month(6), day(15)}, "-005-06-15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::format_date(c.date), c.text) << c.text;
    if (c.text[0] != '-' && std::string_view(c.text).size() == 10) EXPECT_EQ(base::parse_iso_date(c.text), c.date) << c.text;
  }
}

}  // namespace
