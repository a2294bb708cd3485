/*
 * Turns the JSON payload or CSV records of an official table into amounts and answers questions
 * about them. JSON goes through read_official_json, then row by row through table_row_amount,
 * where 0 stands for no usable amount. normalize_grade_list drops those zeros and gives the
 * ascending list that pick_grade needs for its binary search. The two listed checks skip that list
 * and compare the raw rows. An unreadable or empty table is refused as stored_invalid, an
 * overflowed calculation as invalid_input.
 */
#include "payroll/payroll_grades.h"

#include <algorithm>

#include <fmt/format.h>

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kGradeTableInvalidText = "官方級距表格式無效";
constexpr std::string_view kLaborTableInvalidText = "勞保投保級距表格式無效";
// Filled with the grade label.
constexpr std::string_view kEmptyGradesTemplate = "{}級距表沒有資料";
// Filled with the label of the item or total.
constexpr std::string_view kOverflowTemplate = "{} 的金額超出整數可表示範圍；已停止試算";

// Whether some row of the array has exactly this amount under the member.
base::Outcome<bool> amount_listed(std::string_view payload, std::string_view member, std::int64_t amount,
                            std::string_view not_array_text) {
  auto value = read_official_json(payload);
  if (!value) return std::unexpected(value.error());
  if (value->kind != json::Value::Kind::Array) return base::refuse(base::RefusalKind::stored_invalid, not_array_text);
  return std::any_of(value->array.begin(), value->array.end(),
                     [&](const json::Value& row) { return table_row_amount(row, member) == amount; });
}

}  // namespace

base::Outcome<json::Value> read_official_json(std::string_view payload) {
  // The encoding is checked before parsing, so bad bytes are reported in the decoder's words and
  // the JSON reader only gets valid UTF-8.
  if (auto fault = utf8_fault(payload)) return base::refuse(base::RefusalKind::stored_invalid, *fault);
  auto value = json::parse(without_leading_bom(payload));
  if (!value) return base::refuse(base::RefusalKind::stored_invalid, value.error());
  return std::move(*value);
}

std::int64_t table_row_amount(const json::Value& row, std::string_view member) {
  const json::Value* v = row.find(member);
  // Falling back to 0 lets one odd row drop out later in normalize_grade_list instead of refusing
  // the whole table.
  if (!v) return 0;
  if (v->kind == json::Value::Kind::Number) return v->as_int64().value_or(0);
  if (v->is_string()) return digits_amount(v->text);
  return 0;
}

base::Outcome<GradeList> grade_amounts_from_json(std::string_view payload, std::string_view member) {
  auto value = read_official_json(payload);
  if (!value) return std::unexpected(value.error());
  if (value->kind != json::Value::Kind::Array) return base::refuse(base::RefusalKind::stored_invalid, kGradeTableInvalidText);
  std::vector<std::int64_t> amounts;
  amounts.reserve(value->array.size());
  for (const json::Value& row : value->array) amounts.push_back(table_row_amount(row, member));
  // A table with no usable row still succeeds here with an empty list; the refusal comes from
  // pick_grade, which has the label for the message.
  return normalize_grade_list(std::move(amounts));
}

std::vector<std::int64_t> health_grade_amounts(const CsvTable& table) {
  std::vector<std::int64_t> amounts;
  for (const auto& record : table.records)
    if (const std::string* cell = cell_under_header(table.headers, record, kHealthInsuredAmountColumn))
      amounts.push_back(digits_amount(*cell));
  return amounts;
}

std::vector<std::int64_t> disaster_grade_amounts(const GradeList& labor, const GradeList& pension) {
  std::vector<std::int64_t> amounts(labor.begin(), labor.end());
  // With no labour grades the top is 0, so every positive pension grade up to the ceiling is
  // taken. With a top of 45,800, pension grades 43,900, 48,200 and 76,500 add only 48,200. The
  // ceiling is not applied to the labour grades.
  const std::int64_t labor_top = labor.empty() ? 0 : *std::max_element(labor.begin(), labor.end());
  for (std::int64_t g : pension)
    if (g > labor_top && g <= kDisasterWageCeiling) amounts.push_back(g);
  return amounts;
}

GradeList normalize_grade_list(std::vector<std::int64_t> amounts) {
  std::erase_if(amounts, [](std::int64_t a) { return a <= 0; });
  // std::unique removes only neighbouring duplicates, so the sort must come first: 300, 0, 100,
  // 300 becomes 100, 300.
  std::sort(amounts.begin(), amounts.end());
  amounts.erase(std::unique(amounts.begin(), amounts.end()), amounts.end());
  return amounts;
}

base::Outcome<std::int64_t> pick_grade(const GradeList& grades, std::int64_t amount, std::string_view label) {
  if (grades.empty()) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kEmptyGradesTemplate, label));
  // Needs the ascending order of a GradeList. With grades 100, 200, 300, an amount of 150 or 200
  // gives 200, 0 gives 100 and 350 gives 300.
  auto it = std::lower_bound(grades.begin(), grades.end(), amount);
  return it == grades.end() ? grades.back() : *it;
}

base::Outcome<bool> labor_grade_listed(std::string_view payload, std::int64_t amount) {
  return amount_listed(payload, kLaborInsuredWageMember, amount, kLaborTableInvalidText);
}

base::Outcome<bool> pension_grade_listed(std::string_view payload, std::int64_t amount) {
  // A row without a usable amount reads as 0, so an amount of 0 would match it. The payload is not
  // read on this path, so even a malformed table gives false and no refusal.
  if (amount <= 0) return false;
  return amount_listed(payload, kPensionWageMember, amount, kPensionTableInvalidText);
}

base::Outcome<std::int64_t> checked_amount(std::optional<std::int64_t> value, std::string_view label) {
  if (!value) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kOverflowTemplate, label));
  return *value;
}

std::int64_t line_amount(const json::Value& line) {
  const json::Value* v = line.find("amount");
  return v ? v->as_int64().value_or(0) : 0;
}

}  // namespace payroll
