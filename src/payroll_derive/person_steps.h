// The steps of one person's computation and what they share; only person_pay.cpp and the step
// files include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/parse.h"
#include "payroll_derive/person_pay.h"

namespace payroll_derive::detail {

// What every step of one person's computation reads.
struct PersonContext {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> person_id;
  const payroll::PayPeriod* period = nullptr;
  std::string_view label;
  const payroll::PayrollRules* rules = nullptr;
  std::vector<PayRate> rates;  // one per segment
  std::vector<const base::json::Value*> days;      // the person's daily rows, array order
  std::vector<const base::json::Value*> requests;  // the person's leave requests
  std::vector<const base::json::Value*> year_rows;
  const CloseIndex* close = nullptr;
};

// Leave of the month, read by the bonus and the annual-leave pay-out.
struct LeaveFigures {
  std::int64_t day_minutes = 480;
  struct SegmentLeave {
    std::int64_t sick = 0, menstrual = 0, personal = 0, other_paid = 0;
  };
  std::vector<SegmentLeave> segments;
  std::int64_t sick = 0, menstrual = 0, personal = 0;
  std::int64_t annual = 0, official = 0, other = 0;
  std::int64_t ytd_sick = 0, ytd_menstrual = 0, ytd_annual = 0;
  std::string sick_label;
};

using Lines = std::vector<base::json::Value>;
using Warnings = std::vector<std::string>;

// A valid "YYYY-MM-DD" within the days in service.
std::optional<base::Date> date_in_service(const base::json::Value& row, const payroll::PayPeriod& period);
std::optional<base::Date> date_text_in_service(std::string_view text, const payroll::PayPeriod& period);
// The last segment starting on or before the day; 0 when none does.
std::size_t segment_index_on(const std::vector<payroll::PaySegment>& segments, base::Date day);

// The members every derived line has.
base::json::Object derived_line(std::string key, std::string_view kind, std::string label, std::int64_t amount,
                                std::string formula, std::string_view rule_ref, bool after_tax = false);

base::Outcome<void> overtime_lines(const PersonContext& p, Lines& lines, Warnings& warnings);
base::Outcome<void> work_pay_lines(const PersonContext& p, Lines& lines, Warnings& warnings);
base::Outcome<LeaveFigures> leave_lines(const PersonContext& p, Lines& lines);
base::Outcome<void> attendance_lines(const PersonContext& p, const LeaveFigures& leave, Lines& lines);
base::Outcome<void> annual_leave_payout(db::Db& db, const PersonContext& p, std::int64_t wage_base,
                                           const LeaveFigures& leave, Lines& lines, Warnings& warnings);

}  // namespace payroll_derive::detail
