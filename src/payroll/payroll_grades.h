// Insurance and pension grades: labour insurance, occupational-accident insurance, health
// insurance and the labour pension are charged on a grade (an insured amount) taken from the
// month's approved official tables, not on the wage itself. These turn a table's payload into
// an ascending grade list, pick the grade for an amount, and tell whether an amount is a grade.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "payroll/official_tables.h"
#include "base/refusal.h"

namespace payroll {

// The occupational-accident grades stop here: pension grades above it never count.
inline constexpr std::int64_t kDisasterWageCeiling = 72'800;

inline constexpr std::string_view kPensionTableInvalidText = "勞退級距表格式無效";

// Labels of the grade tables in messages.
inline constexpr std::string_view kLaborLabel = "勞保";
inline constexpr std::string_view kDisasterLabel = "職災";
inline constexpr std::string_view kHealthLabel = "健保";
inline constexpr std::string_view kPensionLabel = "勞退";

// Distinct positive amounts, ascending.
using GradeList = std::vector<std::int64_t>;

// A whole number member that fits gives itself, a text member its digits (0 without one);
// anything else, a missing member or a row that is no object gives 0.
std::int64_t table_row_amount(const base::json::Value& row, std::string_view member);

// The payload's JSON array (UTF-8, leading marks skipped) as the grade list of the member.
base::Outcome<GradeList> grade_amounts_from_json(std::string_view payload, std::string_view member);

// The "月投保金額" of each record of the health grade table that has the cell, in order;
// the caller normalises them.
std::vector<std::int64_t> health_grade_amounts(const CsvTable& table);

// The labour grades, then the pension grades above the highest labour grade up to the
// occupational-accident ceiling; the caller normalises them.
std::vector<std::int64_t> disaster_grade_amounts(const GradeList& labor, const GradeList& pension);

// Amounts of 0 or less dropped, the rest sorted with equal neighbours collapsed.
GradeList normalize_grade_list(std::vector<std::int64_t> amounts);

// The first grade not below the amount, else the top grade; an empty list is refused with
// "{label}級距表沒有資料".
base::Outcome<std::int64_t> pick_grade(const GradeList& grades, std::int64_t amount, std::string_view label);

// Whether a row of the labour grade table has exactly this "月投保薪資".
base::Outcome<bool> labor_grade_listed(std::string_view payload, std::int64_t amount);
// Whether a row of the pension grade table has exactly this contribution wage; false at once for
// an amount of 0 or less.
base::Outcome<bool> pension_grade_listed(std::string_view payload, std::int64_t amount);

// The value, or "{label} 的金額超出整數可表示範圍；已停止試算" when a checked operation overflowed.
base::Outcome<std::int64_t> checked_amount(std::optional<std::int64_t> value, std::string_view label);

// The line's "amount" as a signed 64-bit integer; 0 when missing or not such an integer.
std::int64_t line_amount(const base::json::Value& line);

// The payload as a JSON value, UTF-8 checked and leading marks skipped; the decoder's or the
// JSON reader's own text when it cannot be read.
base::Outcome<base::json::Value> read_official_json(std::string_view payload);

}  // namespace payroll
