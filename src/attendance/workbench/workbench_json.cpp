/*
 * Matches parsed JSON values against expected shapes and yields C++ values, or refusals that say
 * where the fault lies. record_members lines a record's values up by field index, and the
 * read_json functions then convert single values. The path argument `at` grows through
 * json_member_at and json_element_at on the way down, and every refusal text is built by
 * json_fault, which puts that path in front. No state is kept between calls.
 */
#include "attendance/workbench/workbench_json.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>


namespace attendance {
namespace {

using base::json::Value;
using Kind = Value::Kind;

constexpr std::string_view kFaultText = "{}: {}";
constexpr std::string_view kInvalidTypeText = "invalid type: {}, expected {}";
constexpr std::string_view kInvalidValueText = "invalid value: integer `{}`, expected {}";
constexpr std::string_view kInvalidLengthText = "invalid length {}, expected {}";
constexpr std::string_view kUnknownFieldText = "unknown field `{}`, expected one of {}";
constexpr std::string_view kMissingFieldText = "missing field `{}`";

// Judged by the literal's spelling, not its value: "5" and "-0" pass, while "5.0" and "5e0" count
// as floating point although they are whole numbers.
bool is_integer_literal(const Value& v) {
  return v.kind == Kind::Number && v.text.find_first_of(".eE") == std::string::npos;
}

std::string invalid_type_text(const Value& v, std::string_view at, std::string_view expected) {
  return json_fault(at, fmt::format(kInvalidTypeText, describe_json(v), expected));
}

}  // namespace

// Built for every member read, though only a refusal shows them: joined without the formatter.
std::string json_member_at(std::string_view at, std::string_view name) {
  // An empty path means the root, so its members get no leading dot: "" and "days" give "days",
  // "plan" and "days" give "plan.days".
  if (at.empty()) return std::string(name);
  std::string out;
  out.reserve(at.size() + 1 + name.size());
  out.append(at).append(1, '.').append(name);
  return out;
}

std::string json_element_at(std::string_view at, std::size_t index) {
  // The largest 64-bit index has 20 digits, so 24 characters always hold it and the to_chars error
  // code needs no check.
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  std::string out;
  out.reserve(at.size() + 2 + static_cast<std::size_t>(end - digits));
  out.append(at).append(1, '[').append(digits, static_cast<std::size_t>(end - digits)).append(1, ']');
  return out;
}

std::string json_fault(std::string_view at, std::string_view what) {
  // A fault at the root has no path to show, so the text stands without the ": " separator.
  return at.empty() ? std::string(what) : fmt::format(kFaultText, at, what);
}

std::string describe_json(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return is_integer_literal(v) ? fmt::format("integer `{}`", v.text) : fmt::format("floating point `{}`", v.text);
    case Kind::String: return fmt::format("string \"{}\"", v.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only if the kind holds a value outside the cases above; without it the function could
  // end with no return value.
  return "value";
}

// The pointers refer into `v`, so `v` must outlive the result and stay unmodified. A member
// written as null still gives a pointer, to a Null value; only an absent one gives nullptr.
base::Outcome<std::vector<const Value*>> record_members(const Value& v, std::string_view at, const JsonRecord& record) {
  std::vector<const Value*> out(record.fields.size(), nullptr);
  if (v.kind == Kind::Object) {
    // Stores the address of the item in the slot of the field with that name. Field lists are
    // searched linearly, and a name that matches none is either dropped or refused with the full
    // list of accepted names.
    auto take = [&](const std::string& name, const Value& item) -> base::Outcome<void> {
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (record.fields[i].name != name) continue;
        out[i] = &item;
        return {};
      }
      if (record.skip_unknown) return {};
      std::string names;
      for (const JsonField& f : record.fields) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", f.name);
      return base::refuse(base::RefusalKind::invalid_input, json_fault(at, fmt::format(kUnknownFieldText, name, names)));
    };
    // The parsed object keeps its members in one of two containers, and in_order tells which one
    // to walk. Reading the other would make present fields look missing.
    if (v.in_order) {
      for (const auto& [name, item] : v.members)
        if (auto t = take(name, item); !t) return std::unexpected(std::move(t.error()));
    } else {
      for (const auto& [name, item] : v.object)
        if (auto t = take(name, item); !t) return std::unexpected(std::move(t.error()));
    }
    // Runs after all members are placed, so an unknown field is refused before a missing one. Of
    // several missing fields, the first in field order is named.
    for (std::size_t i = 0; i < record.fields.size(); ++i)
      if (!out[i] && record.fields[i].required_in_object)
        return base::refuse(base::RefusalKind::invalid_input, json_fault(at, fmt::format(kMissingFieldText, record.fields[i].name)));
    return out;
  }
  if (v.kind == Kind::Array) {
    // Elements have no names, so an optional field in front of a required one must be present too.
    // With four fields of which the first and third are required, `needed` ends at 3 and lengths 3
    // and 4 are accepted; the fourth slot stays null at length 3.
    std::size_t needed = 0;
    for (std::size_t i = 0; i < record.fields.size(); ++i)
      if (record.fields[i].required_in_array) needed = i + 1;
    if (v.array.size() < needed || v.array.size() > record.fields.size())
      return base::refuse(base::RefusalKind::invalid_input, json_fault(at, fmt::format(kInvalidLengthText, v.array.size(), record.description)));
    for (std::size_t i = 0; i < v.array.size(); ++i) out[i] = &v.array[i];
    return out;
  }
  return base::refuse(base::RefusalKind::invalid_input, invalid_type_text(v, at, record.description));
}

base::Outcome<std::int64_t> read_json_i64(const Value& v, std::string_view at) {
  if (!is_integer_literal(v)) return base::refuse(base::RefusalKind::invalid_input, invalid_type_text(v, at, "i64"));
  // The spelling is already known to be an integer, so a failure here is one of range and is
  // worded as an invalid value, not an invalid type.
  auto n = v.as_int64();
  if (!n)
    return base::refuse(base::RefusalKind::invalid_input, json_fault(at, fmt::format(kInvalidValueText, v.text, "i64")));
  return *n;
}

base::Outcome<std::uint32_t> read_json_u32(const Value& v, std::string_view at) {
  if (!is_integer_literal(v)) return base::refuse(base::RefusalKind::invalid_input, invalid_type_text(v, at, "u32"));
  // "-0" is zero; any other sign makes it negative.
  auto n = v.text.starts_with('-') ? (v.as_int64() == 0 ? std::optional<std::uint64_t>(0) : std::nullopt)
                                   : v.as_uint64();
  // Read as 64 bits first so that the bound can be tested before narrowing: 4294967295 passes,
  // 4294967296 is refused instead of wrapping to 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max())
    return base::refuse(base::RefusalKind::invalid_input, json_fault(at, fmt::format(kInvalidValueText, v.text, "u32")));
  return static_cast<std::uint32_t>(*n);
}

base::Outcome<std::string> read_json_text(const Value& v, std::string_view at) {
  if (v.kind != Kind::String)
    return base::refuse(base::RefusalKind::invalid_input, invalid_type_text(v, at, "a string"));
  return v.text;
}

}  // namespace attendance
