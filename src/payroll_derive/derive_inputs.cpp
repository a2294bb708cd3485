/*
 * Supplies the row readers, minute rules, formula texts and refusals that the pay steps share. The
 * readers turn a missing or mistyped member into none or 0 rather than an error, and the minute
 * rules build on them, so an incomplete row does not stop the run. The overflow checks go the
 * other way: an empty optional from a calculation becomes a refusal that carries the given name.
 */
#include "payroll_derive/derive_inputs.h"

#include <algorithm>

#include <fmt/format.h>

#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"

namespace payroll_derive {

namespace json = base::json;

namespace {

constexpr std::string_view kAckedNoteText = "（含管理者確認免處理 {} 天，仍計入）";
constexpr std::string_view kWholeDaysText = "{} 日";
constexpr std::string_view kTenthDaysText = "{}{}.{} 日";
constexpr std::string_view kWholeRatioText = "×{}";
constexpr std::string_view kRatioText = "×{}/{}";


}  // namespace

std::optional<std::int64_t> int_member(const json::Value& row, std::string_view name) {
  const json::Value* v = row.find(name);
  if (!v) return std::nullopt;
  return v->as_int64();
}

std::int64_t positive_minutes(const json::Value& row, std::string_view name) {
  const auto v = int_member(row, name);
  return v && *v > 0 ? *v : 0;
}

const std::string* text_member(const json::Value& row, std::string_view name) {
  const json::Value* v = row.find(name);
  return v && v->is_string() ? &v->text : nullptr;
}

bool snapshot_row_is_person(const json::Value& row, std::uint32_t user_no, std::optional<std::int64_t> person_id) {
  const auto no = int_member(row, "user_no");
  if (!no || *no < 0 || *no != static_cast<std::int64_t>(user_no)) return false;
  if (!person_id) return true;
  const auto id = int_member(row, "person_id");
  return !id || *id == *person_id;
}

std::int64_t overtime_minutes_for_pay(const json::Value& row, const payroll::PayrollRules& rules) {
  const std::int64_t approved = positive_minutes(row, "overtime_approved_minutes");
  if (rules.overtime_basis != "approved_with_punch") return approved;
  // Under this basis a missing overlap pays nothing, and a present one is held between 0 and the
  // approved minutes: 120 approved with 90 overlapping pays 90, with 150 it pays 120.
  const auto overlap = int_member(row, "overtime_approved_observed_overlap_minutes");
  if (!overlap) return 0;
  return std::min(std::max<std::int64_t>(*overlap, 0), approved);
}

std::int64_t worked_minutes_with_overtime(const json::Value& row, std::int64_t extra) {
  const std::int64_t worked = positive_minutes(row, "actual_worked_minutes");
  if (worked < 1) return extra;
  const std::int64_t observed = positive_minutes(row, "observed_minutes");
  if (extra == 0) return worked;
  // With 480 worked and 120 extra, 660 observed minutes give 600, and 540 give 540. When the
  // observed minutes do not go beyond the worked ones, the larger of worked and extra counts
  // instead of their sum, here 480.
  if (observed > worked) return std::min<std::int64_t>(worked + extra, observed);
  return std::max(worked, extra);
}

bool leave_affects_bonus(const payroll::PayrollRules& rules, std::string_view leave_type) {
  if (std::ranges::find(payroll::LOCKED_LEAVE_TYPES, leave_type) != payroll::LOCKED_LEAVE_TYPES.end()) return false;
  const auto it = rules.affects.find(leave_type);
  // A leave type the settings do not list leaves the bonus alone.
  return it != rules.affects.end() && it->second;
}

bool exception_acknowledged(const json::Value& row, std::string_view code) {
  const json::Value* list = row.find("exception_acked");
  if (!list || list->kind != json::Value::Kind::Array) return false;
  return std::ranges::any_of(list->array, [&](const json::Value& v) { return v.is_string() && v.text == code; });
}

std::string acknowledged_days_note(std::int64_t days) {
  return days > 0 ? fmt::format(kAckedNoteText, days) : std::string();
}

std::string day_fraction_text(std::int64_t minutes, std::int64_t day_minutes) {
  // Rounding happens once, in tenths of a day: 250 of 480 minutes are 5.2 tenths and read "0.5 日",
  // while 24 minutes are exactly half a tenth and round up to "0.1 日". A division without a result
  // reads as 0.
  const std::int64_t tenths =
      payroll::div_round_half_away(static_cast<__int128>(minutes) * 10, day_minutes).value_or(0);
  if (tenths % 10 == 0) return fmt::format(kWholeDaysText, tenths / 10);
  // The sign goes in front once: -15 tenths read "-1.5 日", and -5 tenths "-0.5 日".
  const std::int64_t whole = tenths / 10;
  const std::int64_t rest = tenths % 10;
  return fmt::format(kTenthDaysText, tenths < 0 ? "-" : "", whole < 0 ? -whole : whole, rest < 0 ? -rest : rest);
}

std::string rate_multiplier_text(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 1) return fmt::format(kWholeRatioText, numerator);
  return fmt::format(kRatioText, numerator, denominator);
}

// Differs from amount_overflow_check only in its message, which speaks of work pay instead of
// overtime or leave.
base::Outcome<std::int64_t> wage_overflow_check(std::optional<std::int64_t> value, std::string_view name) {
  if (value) return *value;
  return base::refuse(payroll::kAmountOverflow, fmt::format(kWorkPayOverflowText, name));
}

base::Outcome<std::int64_t> amount_overflow_check(std::optional<std::int64_t> value, std::string_view name) {
  if (value) return *value;
  return base::refuse(payroll::kAmountOverflow, fmt::format(kAmountOverflowText, name));
}

}  // namespace payroll_derive
