// The small reads and texts the pay derivation is built from: whose a snapshot row is, paid
// overtime and worked minutes, which leave reduces the bonus, and the number texts.
#include "payroll_derive/derive_inputs.h"
#include "payroll/payroll_kinds.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace json = base::json;
using namespace payroll_derive;

// Pins down the small helpers the pay derivation reads its inputs and writes its texts with, using
// tables of tiny JSON rows. Most of the cases concern odd input: missing fields, texts where an
// integer is expected, negative minutes and a day length of zero. The helpers answer such input
// with a plain default, whereas an amount that could not be computed becomes an error naming the
// person.
json::Value row(const char* text) { return *json::parse(text); }

// All rows are tested against position 7, which has to be an integer and equal. The identity can
// only rule a row out when both sides know it, so a row without one, or a caller without one, is
// matched on the position alone.
TEST(SnapshotRowIsPerson, MatchesPositionAndKnownIdentity) {
  struct Case {
    const char* row;
    std::optional<std::int64_t> person;
    bool match;
  } cases[] = {
      {R"({"user_no":7,"person_id":12})", 12, true},
      {R"({"user_no":7,"person_id":12})", 13, false},
      {R"({"user_no":7,"person_id":12})", std::nullopt, true},
      {R"({"user_no":7})", 99, true},
      {R"({"user_no":7,"person_id":"12"})", 13, true},  // not an integer: matched on the position
      {R"({"user_no":"7"})", std::nullopt, false},
      {R"({"user_no":7.5})", std::nullopt, false},
      {R"({"user_no":-7})", std::nullopt, false},
      {R"({"user_no":8})", std::nullopt, false},
      {R"({})", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_row_is_person(row(c.row), 7, c.person), c.match) << c.row;
}

// With the default basis the approved minutes are paid as they stand, but never below 0. With
// approved_with_punch the smaller of the approved and overlapping minutes is paid: 180 and 150
// give 150, 90 and 150 give 90. A missing or non-integer overlap counts as 0, so nothing is paid.
TEST(PaidMinutes, OvertimeFollowsTheBasis) {
  payroll::PayrollRules approved;
  payroll::PayrollRules punched;
  punched.overtime_basis = "approved_with_punch";
  struct Case {
    const char* row;
    const payroll::PayrollRules* rules;
    std::int64_t minutes;
  } cases[] = {
      {R"({"overtime_approved_minutes":-30})", &approved, 0},
      {R"({})", &approved, 0},
      {R"({"overtime_approved_minutes":180,"overtime_approved_observed_overlap_minutes":10})", &approved, 180},
      {R"({"overtime_approved_minutes":180,"overtime_approved_observed_overlap_minutes":150})", &punched, 150},
      {R"({"overtime_approved_minutes":90,"overtime_approved_observed_overlap_minutes":150})", &punched, 90},
      {R"({"overtime_approved_minutes":90,"overtime_approved_observed_overlap_minutes":-5})", &punched, 0},
      {R"({"overtime_approved_minutes":90})", &punched, 0},
      {R"({"overtime_approved_minutes":90,"overtime_approved_observed_overlap_minutes":"90"})", &punched, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(overtime_minutes_for_pay(row(c.row), *c.rules), c.minutes) << c.row;
}

// Extra minutes are added to the worked ones up to the observed total: 480 + 120 is 600, but 540
// observed minutes cut it to 540. Poor punches never push the result below the worked minutes or
// the extra ones, so 30 worked, 60 extra and 20 observed give 60.
TEST(PaidMinutes, ExtraMinutesCountAsFarAsPunchesCover) {
  struct Case {
    const char* row;
    std::int64_t extra, minutes;
  } cases[] = {
      {R"({"actual_worked_minutes":480,"observed_minutes":600})", 120, 600},
      {R"({"actual_worked_minutes":480,"observed_minutes":540})", 120, 540},
      {R"({"actual_worked_minutes":480,"observed_minutes":480})", 60, 480},
      {R"({"actual_worked_minutes":30,"observed_minutes":20})", 60, 60},
      {R"({})", 60, 60},
      {R"({"actual_worked_minutes":480})", 0, 480},
  };
  for (const auto& c : cases) EXPECT_EQ(worked_minutes_with_overtime(row(c.row), c.extra), c.minutes) << c.row;
}

TEST(LeaveAffectsBonus, LockedTypesNeverDoWhateverIsStored) {
  payroll::PayrollRules rules;
  // Every known type is switched on first, so a false answer for a locked type can only come from
  // the lock and not from a flag that was never set.
  for (const auto& t : payroll::RULE_LEAVE_TYPES) rules.affects[std::string(t.key)] = true;
  for (const char* locked : {"annual", "official", "menstrual"}) EXPECT_FALSE(leave_affects_bonus(rules, locked));
  EXPECT_TRUE(leave_affects_bonus(rules, "sick"));
  rules.affects["sick"] = false;
  EXPECT_FALSE(leave_affects_bonus(rules, "sick"));
  // A type that is not among the stored flags does not reduce the bonus.
  EXPECT_FALSE(leave_affects_bonus(rules, "unknown"));
}

TEST(ExceptionAcknowledged, OnlyATextInTheList) {
  EXPECT_TRUE(exception_acknowledged(row(R"({"exception_acked":["absent","late_early"]})"), "late_early"));
  EXPECT_FALSE(exception_acknowledged(row(R"({"exception_acked":["absent"]})"), "late_early"));
  // A bare text in place of the list is not accepted, even when it equals the code asked for.
  EXPECT_FALSE(exception_acknowledged(row(R"({"exception_acked":"late_early"})"), "late_early"));
  EXPECT_FALSE(exception_acknowledged(row(R"({})"), "absent"));
}

TEST(FormulaTexts, DaysRatiosAndNotes) {
  // One decimal is shown, with halves rounded up: 24 ÷ 480 = 0.05 becomes 0.1. A day length of 0
  // gives "0 日" instead of a division by zero, and −240 keeps its sign although its whole part is
  // 0.
  struct Days {
    std::int64_t minutes, day;
    const char* text;
  } days[] = {{720, 480, "1.5 日"}, {0, 480, "0 日"},   {100, 0, "0 日"},  {240, 480, "0.5 日"},
              {960, 480, "2 日"},   {24, 480, "0.1 日"}, {-720, 480, "-1.5 日"}, {-240, 480, "-0.5 日"}};
  for (const auto& d : days) EXPECT_EQ(day_fraction_text(d.minutes, d.day), d.text) << d.minutes << "/" << d.day;
  EXPECT_EQ(rate_multiplier_text(4, 3), "×4/3");
  EXPECT_EQ(rate_multiplier_text(2, 1), "×2");
  EXPECT_EQ(acknowledged_days_note(0), "");
  EXPECT_EQ(acknowledged_days_note(2), "（含管理者確認免處理 2 天，仍計入）");
}

// An empty optional stands for a result that did not fit into 64 bits. The two checks differ in
// their message, one for attendance wages and one for overtime or leave amounts; a present value
// passes through unchanged.
TEST(OverflowChecks, NothingStopsWithThePersonsText) {
  EXPECT_EQ(*amount_overflow_check(5, "甲"), 5);
  auto work = wage_overflow_check(std::nullopt, "甲");
  ASSERT_FALSE(work);
  EXPECT_EQ(work.error().text, "甲 的出勤工資超出整數可表示範圍；已停止試算");
  auto amount = amount_overflow_check(std::nullopt, "甲");
  ASSERT_FALSE(amount);
  EXPECT_EQ(amount.error().text, "甲 的加班或請假金額超出整數可表示範圍；已停止試算");
  EXPECT_TRUE(base::is(amount.error(), payroll::kAmountOverflow));
}

}  // namespace
