// Reading the workbench's JSON records field by field. Every record may come as an object (members
// in any order, a repeated member refused by the parser) or positionally as an array in field
// order; a refusal names where it happened ("days[2].shifts[0].flex: …") and what was wrong in
// the usual reader wording ("unknown field", "missing field", "invalid type", "invalid length").
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"

namespace attendance {


struct JsonField {
  std::string_view name;
  bool required_in_object = false;  // absent from an object: "missing field"
  bool required_in_array = false;   // must be an element of the array form
};

struct JsonRecord {
  std::string_view description;  // "struct Plan with 5 elements"
  std::span<const JsonField> fields;
  bool skip_unknown = false;  // members outside the field list are dropped instead of refused
};

// The value of each field in field order, null where the record leaves it out. An array holds
// at least every field up to the last one required in that form, and at most one per field.
base::Outcome<std::vector<const base::json::Value*>> record_members(const base::json::Value& v, std::string_view at,
                                                                const JsonRecord& record);

// "segments" and 2 give "segments[2]"; a member of the root is its own name.
std::string json_member_at(std::string_view at, std::string_view name);
std::string json_element_at(std::string_view at, std::size_t index);

// The refusal with its place in front.
std::string json_fault(std::string_view at, std::string_view what);
// "integer `5`", "floating point `1.0`", "string \"x\"", "null", …: the value as a refusal names it.
std::string describe_json(const base::json::Value& v);

// Integer literals only: a fraction or exponent, a string and null are refused, and so is a value
// outside the type's range.
base::Outcome<std::int64_t> read_json_i64(const base::json::Value& v, std::string_view at);
base::Outcome<std::uint32_t> read_json_u32(const base::json::Value& v, std::string_view at);
base::Outcome<std::string> read_json_text(const base::json::Value& v, std::string_view at);

// Each element of an array read by `read`; the first refusal ends the list.
template <class T, class F>
base::Outcome<std::vector<T>> read_json_list(const base::json::Value& v, std::string_view at, F&& read) {
  if (v.kind != base::json::Value::Kind::Array)
    return base::refuse(base::RefusalKind::invalid_input, json_fault(at, "invalid type: " + describe_json(v) + ", expected a sequence"));
  std::vector<T> out;
  out.reserve(v.array.size());
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    auto item = read(v.array[i], json_element_at(at, i));
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace attendance
