/*
 * Checks the small payroll building blocks: month and date texts, rounded division, amount
 * formatting and status words. Most tests walk a table of inputs and expected results and print
 * the input when a row fails. Malformed months come back as an error with one fixed text, while
 * the next month and the division return an empty optional when there is no valid answer. The
 * tests share no state, so their order does not matter.
 */
#include "payroll/payroll_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

using payroll::kMonthFormatText;

// Length is counted in bytes, so full-width digits, three bytes each in UTF-8, fail on length.
// "+026-05" and "2026--5" do have seven bytes and are refused because a digit position holds
// something else. Year 0000 passes here, although parse_exact_date refuses a date in it.
TEST(PayrollMonthText, OnlySevenByteYearDashMonthPasses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-05", true},  {"0000-05", true},    {"2026-12", true},     {"2026-01", true},
      {"2026-00", false}, {"2026-13", false},   {"2026/05", false},    {"2026-5", false},
      {"2026-05-01", false}, {"", false},       {" 2026-05", false},   {"２０２６-05", false},
      {"2026-０５", false}, {"+026-05", false}, {"2026--5", false},
  };
  for (const auto& c : cases) {
    auto r = payroll::parse_year_month(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().text, kMonthFormatText) << c.text;
    }
  }
}

// 1900 is divisible by 100 but not by 400, so its February has 28 days, while 2024 gives 29.
// December 9999 still needs a last day, although next_month_text has no month to offer after it.
TEST(PayrollMonthText, FirstAndLastDayOfTheMonth) {
  struct Case {
    const char* month;
    const char* first;
    const char* last;
  } cases[] = {
      {"2024-02", "2024-02-01", "2024-02-29"},
      {"2025-02", "2025-02-01", "2025-02-28"},
      {"2026-12", "2026-12-01", "2026-12-31"},
      {"1900-02", "1900-02-01", "1900-02-28"},
      {"9999-12", "9999-12-01", "9999-12-31"},
  };
  for (const auto& c : cases) {
    auto d = payroll::month_first_last_day(c.month);
    ASSERT_TRUE(d) << c.month;
    EXPECT_EQ(d->first, c.first);
    EXPECT_EQ(d->last, c.last);
  }
  auto bad = payroll::month_first_last_day("2024-13");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, kMonthFormatText);
}

// An empty result has two meanings, no later four-digit month and malformed input, and a caller
// cannot tell them apart from the result alone.
TEST(PayrollMonthText, NextMonthStopsAtTheLastFourDigitYear) {
  EXPECT_EQ(payroll::next_month_text("2024-12"), "2025-01");
  EXPECT_EQ(payroll::next_month_text("2024-06"), "2024-07");
  EXPECT_EQ(payroll::next_month_text("9999-12"), std::nullopt);
  EXPECT_EQ(payroll::next_month_text("2024-13"), std::nullopt);
}

TEST(PayrollDates, OnlyTheCanonicalFormIsADate) {
  const char* dates[] = {"2024-02-29", "0001-01-01", "2026-12-31"};
  for (const char* d : dates) EXPECT_TRUE(payroll::parse_exact_date(d)) << d;
  // Each text breaks one rule: a day that does not exist, missing zero padding, a space at either
  // end, year 0, month 13, slashes, a two-digit year, or no text at all.
  const char* not_dates[] = {"2023-02-29", "2024-1-05",  "2024-01-5",   " 2024-01-05", "2024-01-05 ",
                             "0000-01-01", "2024-13-01", "2024/01/05", "24-01-05",    ""};
  for (const char* d : not_dates) EXPECT_FALSE(payroll::parse_exact_date(d)) << d;
}

// An exact half moves away from zero whatever the signs: -5/2 is -2.5 and gives -3, and 5/-2 does
// the same. Below the half the result moves toward zero, so -14/10 gives -1 and 1/3 gives 0.
TEST(PayrollDivision, RoundsHalfAwayFromZero) {
  struct Case {
    __int128 a, b;
    std::int64_t q;
  } cases[] = {
      {5, 2, 3},   {-5, 2, -3},  {5, -2, -3},  {-5, -2, 3},   {7, 2, 4},     {1, 3, 0},  {2, 3, 1},
      {-1, 3, 0},  {6, 3, 2},    {0, 7, 0},    {15, 10, 2},   {-15, 10, -2}, {-14, 10, -1},
      {14, 10, 1}, {-16, 10, -2},
  };
  for (const auto& c : cases) {
    auto q = payroll::div_round_half_away(c.a, c.b);
    // The casts are for printing: standard streams have no output operator for __int128, and the
    // table's values fit in long long.
    ASSERT_TRUE(q) << static_cast<long long>(c.a) << "/" << static_cast<long long>(c.b);
    EXPECT_EQ(*q, c.q) << static_cast<long long>(c.a) << "/" << static_cast<long long>(c.b);
  }
}

TEST(PayrollDivision, NothingForZeroOrAQuotientOutsideSixtyFourBits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 2^63 is one more than the largest 64-bit value, so as a quotient it is refused, while its
  // negative is exactly the smallest one and is accepted.
  const __int128 two63 = static_cast<__int128>(1) << 63;
  // This is -2^127, the smallest signed 128-bit value. It is built by doubling -2^126 because
  // +2^127 does not fit the type and so cannot be formed first and then negated.
  const __int128 min128 = -(static_cast<__int128>(1) << 126) * 2;

  EXPECT_EQ(payroll::div_round_half_away(5, 0), std::nullopt);
  EXPECT_EQ(payroll::div_round_half_away(0, 0), std::nullopt);
  EXPECT_EQ(payroll::div_round_half_away(two63, 1), std::nullopt);
  EXPECT_EQ(payroll::div_round_half_away(two63 - 1, 1), kMax);
  EXPECT_EQ(payroll::div_round_half_away(-two63, 1), kMin);
  EXPECT_EQ(payroll::div_round_half_away(-two63 - 1, 1), std::nullopt);
  // A rounding step that crosses the bound: (2^64 - 1) / 2 rounds up to 2^63.
  EXPECT_EQ(payroll::div_round_half_away(2 * two63 - 1, 2), std::nullopt);
  // (2^64 - 3) / 2 is 2^63 - 1.5, which rounds to 2^63 - 1, the largest value that still fits. The
  // range check therefore has to look at the rounded quotient.
  EXPECT_EQ(payroll::div_round_half_away(2 * two63 - 3, 2), kMax);
  // The smallest 128-bit dividend over a negative divisor is refused; the smallest divisor is
  // no overflow.
  EXPECT_EQ(payroll::div_round_half_away(min128, -(two63 * two63 / 4)), std::nullopt);
  EXPECT_EQ(payroll::div_round_half_away(min128, 1), std::nullopt);
  EXPECT_EQ(payroll::div_round_half_away(1, min128), 0);
  // 2^126 over -2^127 is exactly -0.5 and rounds to -1; one less in the dividend falls below the
  // half and gives 0. Doubling the remainder 2^126 to test for a half would overflow signed 128
  // bits, so the rounding must decide this some other way.
  EXPECT_EQ(payroll::div_round_half_away(two63 * two63, min128), -1);
  EXPECT_EQ(payroll::div_round_half_away(two63 * two63 - 1, min128), 0);
  // A 128-bit product divided once keeps what a 64-bit product would lose.
  EXPECT_EQ(payroll::div_round_half_away(static_cast<__int128>(kMax) * 30, 30), kMax);
}

// Groups are counted from the right over the digits alone, so -100000 becomes "-100,000" with no
// comma after the sign. The smallest value is in the table because its positive counterpart does
// not fit in 64 bits and simple negation would overflow.
TEST(PayrollAmountText, DigitsGroupedByThree) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {27000, "27,000"},
      {1234567, "1,234,567"},
      {-5, "-5"},
      {-1234, "-1,234"},
      {-100000, "-100,000"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(payroll::format_amount(c.n), c.text);
}

// Both checks compare the whole word, including case and spaces. Accident cover is the wider set:
// "disaster_only" has it without being standard.
TEST(PayrollStatusTexts, ExactWordsOnly) {
  EXPECT_TRUE(payroll::is_standard_status("standard"));
  EXPECT_FALSE(payroll::is_standard_status("Standard"));
  EXPECT_FALSE(payroll::is_standard_status("disaster_only"));
  EXPECT_TRUE(payroll::has_accident_cover("standard"));
  EXPECT_TRUE(payroll::has_accident_cover("disaster_only"));
  EXPECT_FALSE(payroll::has_accident_cover("other_unit"));
  EXPECT_FALSE(payroll::has_accident_cover(" standard"));
}

}  // namespace
