// Request parameters: the URL-encoded query or form body as one map, and the typed readers that
// every handler uses, with their fixed defaults and refusal texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"

namespace http {

using base::Date;

// Name to value; a name given twice keeps its last value.
using ParamMap = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kInvalidIdText = "編號無效";
inline constexpr std::string_view kInvalidSuffixText = " 無效";
inline constexpr std::string_view kChoosePeopleText = "請選擇人員";
inline constexpr std::string_view kBadPeopleListText = "人員清單格式無效";
inline constexpr std::string_view kBadDeptOrTitleText = "部門或職稱無效";
inline constexpr std::string_view kDateFieldSuffixText = "要是 YYYY-MM-DD";
inline constexpr std::string_view kBadDataParamText = "送出的考勤資料格式無效";

ParamMap parse_query(std::string_view text);
using base::escape_byte;
using base::percent_decode;


// The value given for the name, or null when it was not given.
const std::string* find_param(const ParamMap& m, std::string_view name);
std::string_view query_value(const ParamMap& m, std::string_view name);
std::string_view param_str(const ParamMap& m, std::string_view name);  // trimmed
std::string_view text_param_or(const ParamMap& m, std::string_view name, std::string_view fallback);
std::uint32_t uint_param(const ParamMap& m, std::string_view name);
std::optional<std::uint32_t> optional_uint_param(const ParamMap& m, std::string_view name);

// Nothing when missing or blank, the number, or malformed.
struct StrictUint {
  bool malformed = false;
  std::optional<std::uint32_t> value;
};
StrictUint strict_optional_uint_param(const ParamMap& m, std::string_view name);

std::expected<std::int64_t, std::string> required_id_param(const ParamMap& m);
std::expected<std::optional<std::int64_t>, std::string> parse_optional_id(std::string_view text);
std::expected<std::optional<std::int64_t>, std::string> named_optional_id(const ParamMap& m, std::string_view name);

enum class IdState { Missing, Valid, Invalid };
struct PositiveId {
  IdState state = IdState::Missing;
  std::int64_t value = 0;  // set when Valid
};
PositiveId positive_id_param(const ParamMap& m, std::string_view name);

std::vector<std::int64_t> id_list_param(const ParamMap& m, std::string_view name);
std::expected<std::vector<std::uint32_t>, std::string> parse_user_list_param(const ParamMap& m);
// None at the first piece that does not parse (the caller words the refusal).
std::optional<std::vector<std::uint32_t>> number_list_param(std::string_view text);

bool form_flag(const ParamMap& m, std::string_view name);
// The names of `names` present in the map, in list order, each with whether it is exactly "1".
std::vector<std::pair<std::string_view, bool>> first_flag_param(const ParamMap& m,
                                                                std::span<const std::string_view> names);

struct KeepClearSet {
  enum class Action { Keep, Clear, Set } action = Action::Keep;
  std::int64_t value = 0;  // for Set
};
std::expected<KeepClearSet, std::string> keep_clear_or_set_param(const ParamMap& m, std::string_view name);

struct RangeQuery {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::int64_t dept = 0;  // 0: no department filter
};
RangeQuery parse_range_query(const ParamMap& m);

struct PeopleListSort {
  std::string depts;
  std::string sort;
  bool desc = false;
  bool with_access = false;  // the account holds `access`
};
PeopleListSort parse_people_list_query(const ParamMap& m, bool with_access);

enum class FillMode { Neither, Clear, Empty };
FillMode import_fill_mode(std::string_view raw_query);


// The parameter `data` as one JSON document (missing reads as empty); every fault gives the one
// refusal kBadDataParamText, without the parser's detail.
std::expected<base::json::Value, std::string> json_data_param(const ParamMap& m);

// The readers shared by the three router kinds.
std::string json_str_field_owned(const base::json::Value& body, std::string_view name);
std::string param_string(const ParamMap& m, std::string_view name);  // trimmed copy
std::string query_value_string(const ParamMap& m, std::string_view name);
std::uint32_t query_u32_or(const ParamMap& m, std::string_view name, std::uint32_t fallback);
std::optional<Date> query_date(const ParamMap& m, std::string_view name);
std::expected<Date, std::string> parse_date_field(std::string_view text, std::string_view label);

inline constexpr std::string_view kFromDateLabel = "開始日期";
inline constexpr std::string_view kToDateLabel = "結束日期";

// The date bounds `from` and `to` of a list, trimmed: each none when not given or blank, else
// exactly "YYYY-MM-DD" naming a real date. Anything else would compare as text with every stored
// time and list all or nothing, so it is refused ("開始日期要是 YYYY-MM-DD", or the end's).
struct DateBounds {
  std::optional<Date> from, to;
};
std::expected<DateBounds, std::string> date_bounds_param(const ParamMap& m);

}  // namespace http
