// The small reads and texts the per-person pay computation is built from: whose row a close
// snapshot row is, which minutes of a day are paid, which leave and acknowledged exceptions
// count, the number texts of formulas, and the two refusals of an amount beyond 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"
#include "payroll/payroll_rules.h"

namespace payroll_derive {

inline constexpr std::string_view kAmountOverflowText = "{} 的加班或請假金額超出整數可表示範圍；已停止試算";
inline constexpr std::string_view kWorkPayOverflowText = "{} 的出勤工資超出整數可表示範圍；已停止試算";
inline constexpr std::string_view kAllowanceOverflowText = "{} 的固定津貼金額超出整數可表示範圍；已停止試算";
inline constexpr std::string_view kWageSumOverflowText = "{} 的月工資基準超出整數可表示範圍；已停止試算";

// A member that is a JSON integer within 64 bits; none for anything else.
std::optional<std::int64_t> int_member(const base::json::Value& row, std::string_view name);
// A member's minutes, 0 when missing, not an integer or below 1.
std::int64_t positive_minutes(const base::json::Value& row, std::string_view name);
// A text member, or none.
const std::string* text_member(const base::json::Value& row, std::string_view name);

// The row's `user_no` is a non-negative integer equal to the position and, when both ids are
// known, its `person_id` is the person's.
bool snapshot_row_is_person(const base::json::Value& row, std::uint32_t user_no,
                            std::optional<std::int64_t> person_id);

// The day's paid overtime under the rules' basis.
std::int64_t overtime_minutes_for_pay(const base::json::Value& row, const payroll::PayrollRules& rules);

// The day's paid working minutes with `extra` overtime minutes: overtime on top of the worked
// minutes counts only as far as punches cover it.
std::int64_t worked_minutes_with_overtime(const base::json::Value& row, std::int64_t extra);

// Annual, official and menstrual leave never reduce the bonus, whatever is stored.
bool leave_affects_bonus(const payroll::PayrollRules& rules, std::string_view leave_type);

bool exception_acknowledged(const base::json::Value& row, std::string_view code);

// "（含管理者確認免處理 n 天，仍計入）" for a positive count, else empty.
std::string acknowledged_days_note(std::int64_t days);

// Minutes as days of `day_minutes` with one decimal: "1.5 日", "2 日".
std::string day_fraction_text(std::int64_t minutes, std::int64_t day_minutes);

// "×4/3", or "×2" for a denominator of 1.
std::string rate_multiplier_text(std::int64_t numerator, std::int64_t denominator);

base::Outcome<std::int64_t> wage_overflow_check(std::optional<std::int64_t> value, std::string_view name);
base::Outcome<std::int64_t> amount_overflow_check(std::optional<std::int64_t> value, std::string_view name);

}  // namespace payroll_derive
