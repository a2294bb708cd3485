/*
 * Checks, defaults and stores the parameter object of an industry template. A save goes through
 * validate_template_parameters, which finds the template in TEMPLATE_PARAMETER_KEYS, compares the
 * member set and the typed members, and then hands the object to check_parameter_value for a
 * recursive walk. Only an object that passes is dumped to text, measured, upserted as an app
 * setting and followed by an audit row. The first broken rule ends the work with a refusal before
 * anything is written.
 */
#include "payroll/template_parameters.h"

#include <cmath>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/strings.h"
#include "db/settings.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kNotObjectText = "範本參數必須是 JSON 物件";
constexpr std::string_view kMembersMismatchText = "範本參數欄位與目前範本版本不符";
// Filled with the member's name.
constexpr std::string_view kBadMemberTemplate = "範本參數 `{}` 格式或範圍不正確";
constexpr std::string_view kTooDeepText = "範本參數巢狀最多 8 層";
constexpr std::string_view kNumberRangeText = "範本參數數值超出允許範圍";
constexpr std::string_view kTextTooLongText = "範本參數文字最多 512 個位元組";
constexpr std::string_view kArrayTooLongText = "單一範本參數陣列最多 1000 個項目";
constexpr std::string_view kTooManyMembersText = "單一範本參數物件最多 500 個欄位";
constexpr std::string_view kNameLengthText = "範本參數欄位名稱長度須為 1 到 64 個位元組";
constexpr std::string_view kFormulaText = "行業範本不支援客戶自訂公式或程式";
constexpr std::string_view kTooLargeText = "範本參數總長度不可超過 64 KiB";
constexpr std::string_view kAuditAction = "payroll_template_parameters_save";

// Deepest level still accepted. The parameter object is 0 and its members are 1, so a value at
// level 8 passes and one at level 9 is refused.
constexpr int kMaxLevel = 8;
constexpr double kNumberBound = 1'000'000'000.0;
constexpr std::size_t kTextMaxBytes = 512;
constexpr std::size_t kArrayMaxItems = 1000;
constexpr std::size_t kObjectMaxMembers = 500;
constexpr std::size_t kNameMaxBytes = 64;
// Measured on the whole dumped text, because the limits above work item by item and together allow
// far more: one array of 1000 texts of 512 bytes already holds 512,000 bytes.
constexpr std::size_t kStoredMaxBytes = 65536;
// Names that would invite a formula or a script into what is meant to be data.
constexpr std::string_view kRefusedNames[] = {"formula", "expression", "script", "calculation"};

// The result points into the constant table and needs no owner. An unknown code gives nullptr,
// which callers must test.
const TemplateParameterKeys* keys_of(std::string_view code) {
  for (const auto& t : TEMPLATE_PARAMETER_KEYS)
    if (t.code == code) return &t;
  return nullptr;
}

bool accepts(const TemplateParameter& p, const json::Value& v) {
  switch (p.kind) {
    case ParameterKind::object: return v.is_object();
    case ParameterKind::object_or_null: return v.is_null() || v.is_object();
    case ParameterKind::integer_or_null: {
      if (v.is_null()) return true;
      // For late_grace_minutes, whose max is 240, both 0 and 240 pass while -1 and 241 are
      // refused.
      auto n = v.as_int64();
      return n && *n >= 0 && *n <= p.max;
    }
  }
  return false;
}

// Blankness is judged after trimming, length on the raw bytes. A refused word must equal the
// entire lowered name, so "Formula" is refused.
base::Outcome<void> check_name(std::string_view name) {
  if (base::trim_space(name).empty() || name.size() > kNameMaxBytes)
    return base::refuse(base::RefusalKind::invalid_input, kNameLengthText);
  const std::string lowered = base::ascii_lower(name);
  for (auto refused : kRefusedNames)
    if (lowered == refused) return base::refuse(base::RefusalKind::invalid_input, kFormulaText);
  return {};
}

}  // namespace

// For a known code the result passes validate_template_parameters as it stands, since each slot
// gets a value that accepts allows for its kind.
json::Value default_template_parameters(std::string_view code) {
  const TemplateParameterKeys* keys = keys_of(code);
  if (!keys) return {};
  json::Object o;
  for (const auto& p : keys->members)
    o.emplace(p.member, p.kind == ParameterKind::object ? json::Value(json::Object{}) : json::Value());
  return o;
}

base::Outcome<void> validate_template_parameters(std::string_view code, const json::Value& value) {
  const TemplateParameterKeys* keys = keys_of(code);
  if (!keys) return base::refuse(base::RefusalKind::invalid_input, kBadTemplateCodeText);
  if (!value.is_object()) return base::refuse(base::RefusalKind::invalid_input, kNotObjectText);
  // Equal counts plus the lookup below prove the set exact: the listed names differ within a
  // template, so 4 entries in which 4 names are found leave no room for a stranger.
  if (value.object.size() != keys->members.size()) return base::refuse(base::RefusalKind::invalid_input, kMembersMismatchText);
  for (const auto& p : keys->members)
    if (!value.find(p.member)) return base::refuse(base::RefusalKind::invalid_input, kMembersMismatchText);
  // The dereference of find relies on the loop above having refused missing members.
  for (const auto& p : keys->members)
    if (!accepts(p, *value.find(p.member)))
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadMemberTemplate, p.member));
  return check_parameter_value(value, 0);
}

base::Outcome<void> check_parameter_value(const json::Value& value, int level) {
  // Tested before the value is looked at, which bounds the recursion however deep the input nests.
  if (level > kMaxLevel) return base::refuse(base::RefusalKind::invalid_input, kTooDeepText);
  switch (value.kind) {
    case json::Value::Kind::Null:
    case json::Value::Kind::Bool:
      return {};
    case json::Value::Kind::Number: {
      auto d = value.as_double();
      // The bound holds in both directions and is inclusive: 1,000,000,000 passes.
      if (!d || !std::isfinite(*d) || std::fabs(*d) > kNumberBound)
        return base::refuse(base::RefusalKind::invalid_input, kNumberRangeText);
      return {};
    }
    case json::Value::Kind::String:
      if (value.text.size() > kTextMaxBytes) return base::refuse(base::RefusalKind::invalid_input, kTextTooLongText);
      return {};
    case json::Value::Kind::Array:
      if (value.array.size() > kArrayMaxItems) return base::refuse(base::RefusalKind::invalid_input, kArrayTooLongText);
      for (const auto& v : value.array)
        if (auto r = check_parameter_value(v, level + 1); !r) return r;
      return {};
    case json::Value::Kind::Object:
      if (value.object.size() > kObjectMaxMembers) return base::refuse(base::RefusalKind::invalid_input, kTooManyMembersText);
      for (const auto& [name, v] : value.object) {
        if (auto r = check_name(name); !r) return r;
        if (auto r = check_parameter_value(v, level + 1); !r) return r;
      }
      return {};
  }
  return {};
}

base::Outcome<void> save_template_parameters(db::Db& db, std::string_view code, const json::Value& value,
                                       std::int64_t actor) {
  if (auto ok = validate_template_parameters(code, value); !ok) return ok;
  const std::string text = json::dump(value);
  if (text.size() > kStoredMaxBytes) return base::refuse(base::RefusalKind::invalid_input, kTooLargeText);
  const std::string key = std::string(kTemplateParametersKeyPrefix) + std::string(code);
  if (auto s = db::upsert_app_setting(db, key, text); !s) return base::refuse(base::RefusalKind::storage, s.error());
  // The setting is already written here, so on a failed audit the caller must roll back its
  // transaction or the change stays without an audit row.
  if (auto a = auth::write_audit(db, actor, kAuditAction, code, auth::AuditWord::saved); !a)
    return db::refused(a.error());
  return {};
}

}  // namespace payroll
