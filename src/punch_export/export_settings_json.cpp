/*
 * Reads the export settings from JSON text or from a parsed value, and writes them back as JSON.
 * Reading starts from the factory values and overwrites only what the document names, so a short
 * document still gives complete settings. `Reader` walks the value tree with one table of members
 * per record and keeps the path to the value at hand; the first refusal carries that path out. For
 * text, the path is then followed again over the raw characters to give a line and column, while a
 * parsed value gets the path alone. The member names written at the end must match the tables of
 * the `Reader`, which refuses unknown names outside `shift`.
 */
#include "punch_export/export_settings_json.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/parse.h"

namespace punch_export {
namespace {

using base::json::Value;
using Kind = Value::Kind;

// One step from the document's root to a value: an object member, or an array element (which
// stands for a record member when the record is given in its array form).
struct Step {
  // In a record given as an array the label is still the member's name, while `index` says where
  // the value stands in the text.
  std::string label;  // as the error names it
  std::string key;
  std::size_t index = 0;
  bool is_index = false;
};
using Path = std::vector<Step>;

// Holds its own copy of the path, so it stays valid after the `Reader` that made it is gone.
struct Fault {
  std::string what;
  Path path;
  bool at_name = false;  // points at the member's name rather than its value
};
using Status = std::expected<void, Fault>;

// Words a value for the "invalid type" messages. A number is told apart by its text, so `2.0` and
// `1e3` are named floating point and `2` an integer.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      if (v.text.find_first_of(".eE") != std::string::npos) return fmt::format("floating point `{}`", v.text);
      return fmt::format("integer `{}`", v.text);
    case Kind::String: return fmt::format("string \"{}\"", v.text);
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

// Joins the names for a message: the format spellings give "`software`, `excel`".
template <std::size_t N>
std::string quoted_list(const std::array<std::string_view, N>& names) {
  std::string out;
  for (auto n : names) out += fmt::format("{}`{}`", out.empty() ? "" : ", ", n);
  return out;
}

// One row of a record's table. The `read` functions capture their target by reference, so a table
// must not outlive the call that builds it.
struct Member {
  std::string_view name;
  std::function<Status(const Value&)> read;
};

// Use a new one for each document: a failed read leaves the path standing at the failure, and
// nothing resets it.
class Reader {
 public:
  // Reads a whole number from 0 to `max`, writing `out` only on success. With a maximum of 255,
  // `300` is refused as an invalid value, but `2.0` or `"2"` as an invalid type.
  Status uint(const Value& v, std::uint64_t max, std::uint64_t& out) {
    const std::string expected = fmt::format("an integer from 0 to {}", max);
    const bool integral = v.kind == Kind::Number && v.text.find_first_of(".eE") == std::string::npos;
    if (!integral) return invalid_type(v, expected);
    // The sign is tested first, so a negative number takes the same refusal as one that is too
    // large; `-0` is refused too.
    auto n = v.text.starts_with('-') ? std::nullopt : base::parse_u64(v.text);
    if (!n || *n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", v.text, expected));
    out = *n;
    return {};
  }
  // The maximum passed on is the type's own, so the cast cannot cut the number. Only the width is
  // checked here: 200 is accepted for `date_format`, although `kDateLayouts` has 21 entries.
  Status u8(const Value& v, std::uint8_t& out) {
    std::uint64_t n = 0;
    if (auto s = uint(v, std::numeric_limits<std::uint8_t>::max(), n); !s) return s;
    out = static_cast<std::uint8_t>(n);
    return {};
  }
  Status u16(const Value& v, std::uint16_t& out) {
    std::uint64_t n = 0;
    if (auto s = uint(v, std::numeric_limits<std::uint16_t>::max(), n); !s) return s;
    out = static_cast<std::uint16_t>(n);
    return {};
  }
  Status boolean(const Value& v, bool& out) {
    if (v.kind != Kind::Bool) return invalid_type(v, "a boolean");
    out = v.boolean;
    return {};
  }
  // There is no conversion: a number is refused, and so is `null`, which does not stand for an
  // empty text.
  Status text(const Value& v, std::string& out) {
    if (v.kind != Kind::String) return invalid_type(v, "a string");
    out = v.text;
    return {};
  }

  // Accepts a spelling as a string, `"wg26"`, or as an object with that one member and a null
  // value, `{"wg26": null}`. The position of the match is cast to the enumeration, so the
  // spellings must follow enumerator order, starting at 0.
  template <class E, std::size_t N>
  Status enumeration(const Value& v, const std::array<std::string_view, N>& spellings, E& out) {
    const std::string expected = fmt::format("one of {}", quoted_list(spellings));
    std::string_view name;
    if (v.kind == Kind::String) {
      name = v.text;
    } else if (v.kind == Kind::Object && v.object.size() == 1) {
      const auto& [key, inner] = *v.object.begin();
      if (!inner.is_null()) {
        // Makes the error point at the inner value. No pop is needed, because this path always
        // ends in a refusal.
        path_.push_back(Step{key, key});
        return invalid_type(inner, "null");
      }
      name = key;
    } else {
      return invalid_type(v, expected);
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (spellings[i] == name) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", name, expected));
  }

  // A list of any length, each element read by `each`.
  Status list(const Value& v, std::string_view expected, const std::function<Status(const Value&)>& each) {
    if (v.kind != Kind::Array) return invalid_type(v, expected);
    for (std::size_t i = 0; i < v.array.size(); ++i) {
      // The step goes on before the element is read and comes off only after success. An early
      // return therefore leaves the path at the failing element, which is what `fail` has already
      // copied.
      path_.push_back(Step{fmt::format("[{}]", i), {}, i, true});
      if (auto s = each(v.array[i]); !s) return s;
      path_.pop_back();
    }
    return {};
  }
  Status fixed_list(const Value& v, std::size_t n, std::string_view expected,
                    const std::function<Status(const Value&)>& each) {
    // Only an array of the wrong length is refused here; a value that is no array goes on to
    // `list`, which words the type error. Callers rely on this check when they index fixed arrays
    // with a running counter.
    if (v.kind == Kind::Array && v.array.size() != n)
      return fail(fmt::format("invalid length {}, expected {}", v.array.size(), expected));
    return list(v, expected, each);
  }

  // A record in its object or array form; members it lacks keep what the target already holds.
  Status record(const Value& v, std::span<const Member> members, bool skip_unknown) {
    if (v.kind == Kind::Object) {
      // Unknown names are looked for before any member is read, so `{"separator": "x", "foo": 1}`
      // is refused for `foo` and not for the separator.
      if (!skip_unknown) {
        for (const auto& [key, item] : v.object) {
          bool known = false;
          for (const Member& m : members) known = known || m.name == key;
          if (known) continue;
          std::string names;
          for (const Member& m : members) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", m.name);
          path_.push_back(Step{key, key});
          // The last argument marks the name itself as the fault, so the position points at the
          // key and the shown path stops at the record.
          return fail(fmt::format("unknown field `{}`, expected one of {}", key, names), true);
        }
      }
      // Goes by the table, not by the document: of two bad members, the one earlier in the table
      // is reported.
      for (const Member& m : members) {
        const Value* item = v.find(m.name);
        if (!item) continue;
        path_.push_back(Step{std::string(m.name), std::string(m.name)});
        if (auto s = m.read(*item); !s) return s;
        path_.pop_back();
      }
      return {};
    }
    // In the array form, position decides the member: `[3, 1, 2]` sets `date_format`,
    // `time_format` and `separator`, and the rest keep their values. The order of a table is thus
    // part of the accepted format; a new member put in the middle shifts the meaning of existing
    // arrays.
    if (v.kind == Kind::Array) {
      if (v.array.size() > members.size())
        return fail(fmt::format("invalid length {}, expected at most {} elements", v.array.size(), members.size()));
      for (std::size_t i = 0; i < v.array.size(); ++i) {
        // The label keeps messages the same as for the object form, while the index lets `locate`
        // count elements, since there is no key in the text.
        path_.push_back(Step{std::string(members[i].name), {}, i, true});
        if (auto s = members[i].read(v.array[i]); !s) return s;
        path_.pop_back();
      }
      return {};
    }
    return invalid_type(v, "an object or an array");
  }

  // The one record that ignores unknown names. An array of more than 8 elements is still refused,
  // because the length check does not depend on that flag.
  Status shift(const Value& v, ShiftCodes& c) {
    const Member members[] = {
        {"duty_on", [&](const Value& x) { return text(x, c.duty_on); }},
        {"duty_off", [&](const Value& x) { return text(x, c.duty_off); }},
        {"overtime_on", [&](const Value& x) { return text(x, c.overtime_on); }},
        {"overtime_off", [&](const Value& x) { return text(x, c.overtime_off); }},
        {"break_out", [&](const Value& x) { return text(x, c.break_out); }},
        {"break_in", [&](const Value& x) { return text(x, c.break_in); }},
        {"day_out", [&](const Value& x) { return text(x, c.day_out); }},
        {"day_return", [&](const Value& x) { return text(x, c.day_return); }},
    };
    return record(v, members, true);
  }

  // The table lists the members in the order in which `export_settings_value` writes them; keep
  // both in step when adding one.
  Status export_settings(const Value& v, ExportSettings& s) {
    const Member members[] = {
        {"date_format", [&](const Value& x) { return u8(x, s.date_format); }},
        {"time_format", [&](const Value& x) { return u8(x, s.time_format); }},
        {"separator", [&](const Value& x) { return u8(x, s.separator); }},
        {"roc_calendar", [&](const Value& x) { return boolean(x, s.roc_calendar); }},
        {"encoding", [&](const Value& x) { return enumeration(x, kEncodingSpellings, s.encoding); }},
        {"no_year", [&](const Value& x) { return boolean(x, s.no_year); }},
        {"node_digits", [&](const Value& x) { return u8(x, s.node_digits); }},
        {"card_format", [&](const Value& x) { return enumeration(x, kCardFormatSpellings, s.card_format); }},
        {"shift", [&](const Value& x) { return shift(x, s.shift); }},
        {"zones",
         [&](const Value& x) {
           // Counts the pairs as they are read. `fixed_list` checks the length before the first
           // call, so `z` stays below 6 and `k` below 2.
           std::size_t z = 0;
           return fixed_list(x, s.zones.size(), "an array of 6 [start, end] pairs", [&](const Value& pair) {
             std::size_t k = 0;
             Zone& zone = s.zones[z++];
             return fixed_list(pair, 2, "an array of 2 integers", [&](const Value& n) { return u16(n, zone[k++]); });
           });
         }},
        {"week_table", [&](const Value& x) { return text(x, s.week_table); }},
        {"first_last", [&](const Value& x) { return boolean(x, s.first_last); }},
        {"row_number", [&](const Value& x) { return boolean(x, s.row_number); }},
        {"only_relay", [&](const Value& x) { return boolean(x, s.only_relay); }},
        {"user_strings",
         [&](const Value& x) {
           std::size_t k = 0;
           return fixed_list(x, s.user_strings.size(), "an array of 5 strings",
                             [&](const Value& t) { return text(t, s.user_strings[k++]); });
         }},
        {"leading", [&](const Value& x) { return text(x, s.leading); }},
        {"trailing", [&](const Value& x) { return text(x, s.trailing); }},
        {"symbol", [&](const Value& x) { return text(x, s.symbol); }},
        {"departments", [&](const Value& x) { return strings(x, s.departments); }},
        {"devices", [&](const Value& x) { return strings(x, s.devices); }},
        {"order",
         [&](const Value& x) {
           // Collected aside and moved in only when the whole list was read. The result replaces
           // the factory columns instead of adding to them, so `[]` gives an empty order.
           std::vector<std::uint8_t> ids;
           auto st = list(x, "an array of integers", [&](const Value& n) {
             std::uint8_t id = 0;
             auto r = u8(n, id);
             // After a refusal this adds a 0, but the list then fails and `ids` is dropped.
             ids.push_back(id);
             return r;
           });
           if (st) s.order = std::move(ids);
           return st;
         }},
        {"file_prefix", [&](const Value& x) { return text(x, s.file_prefix); }},
        {"month_file", [&](const Value& x) { return boolean(x, s.month_file); }},
        {"fixed_file_name", [&](const Value& x) { return text(x, s.fixed_file_name); }},
        {"include_mobile", [&](const Value& x) { return boolean(x, s.include_mobile); }},
        {"mobile_node", [&](const Value& x) { return u16(x, s.mobile_node); }},
        {"include_corrections", [&](const Value& x) { return boolean(x, s.include_corrections); }},
        {"correction_node", [&](const Value& x) { return u16(x, s.correction_node); }},
    };
    return record(v, members, false);
  }

  // Unknown names are refused here, unlike in `shift`. The text of `daily_time` is taken as it
  // comes, with no check of its form.
  Status auto_export(const Value& v, AutoExportSettings& a) {
    const Member members[] = {
        {"dir", [&](const Value& x) { return text(x, a.dir); }},
        {"realtime", [&](const Value& x) { return boolean(x, a.realtime); }},
        {"daily", [&](const Value& x) { return boolean(x, a.daily); }},
        {"daily_time", [&](const Value& x) { return text(x, a.daily_time); }},
        {"interval", [&](const Value& x) { return boolean(x, a.interval); }},
        {"interval_minutes", [&](const Value& x) { return u16(x, a.interval_minutes); }},
    };
    return record(v, members, false);
  }

  // The root of the stored document. The nested readers share this object's path, so a bad third
  // column is reported under `software.order[2]`.
  Status saved(const Value& v, SavedSettings& s) {
    const Member members[] = {
        {"format", [&](const Value& x) { return enumeration(x, kFormatSpellings, s.format); }},
        {"software", [&](const Value& x) { return export_settings(x, s.software); }},
        {"auto", [&](const Value& x) { return auto_export(x, s.auto_export); }},
    };
    return record(v, members, false);
  }

 private:
  // Replaces the target only when each element was a string; an empty array clears it.
  Status strings(const Value& v, std::vector<std::string>& out) {
    std::vector<std::string> items;
    auto st = list(v, "an array of strings", [&](const Value& t) {
      std::string item;
      auto r = text(t, item);
      items.push_back(std::move(item));
      return r;
    });
    if (st) out = std::move(items);
    return st;
  }

  // Copies the path as it stands, so a caller must push the step it wants to blame before calling
  // this.
  std::unexpected<Fault> fail(std::string what, bool at_name = false) const {
    return std::unexpected(Fault{std::move(what), path_, at_name});
  }
  std::unexpected<Fault> invalid_type(const Value& v, std::string_view expected) const {
    return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
  }

  // Empty at the root, and empty again after a successful read, since each push is matched by a
  // pop.
  Path path_;
};

// Index labels join without a dot and names with one: `software`, `zones`, `[2]`, `[0]` become
// `software.zones[2][0]`.
std::string path_text(const Path& path) {
  std::string out;
  for (const Step& s : path) {
    if (!out.empty() && !s.label.starts_with('[')) out += '.';
    out += s.label;
  }
  return out;
}

// Walking the text of a document that already parsed: where a path's value (or name) starts.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// Expects `i` at the opening quote and returns the place just after the closing one. A backslash
// takes the next character with it, so the six characters `"a\"b"` are skipped whole.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}

// Returns the place just after the value that starts at `i`. Braces and brackets share one depth
// counter, which is enough because the text has already parsed and they are known to pair up.
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      // Strings are skipped whole, so a bracket inside one, as in `["]"]`, does not change the
      // depth.
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  // A number, `true`, `false` or `null` has no end mark of its own and runs to the next delimiter
  // or white space.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
         s[i] != '\r')
    ++i;
  return i;
}

// Gives the byte offset of the value at the end of the path, or of its name. An empty path gives
// the first character that is not white space; a text that does not fit the path gives nothing,
// and the message then goes out without a position.
std::optional<std::size_t> locate(std::string_view s, const Path& path, bool at_name) {
  std::size_t i = skip_space(s, 0);
  // Takes the start of one item and returns the start of the next, or nothing when no comma
  // follows. For an object, it is called at a member's value and lands on the next member's name.
  auto next_item = [&](std::size_t at) -> std::optional<std::size_t> {
    at = skip_space(s, skip_value(s, at));
    if (at >= s.size() || s[at] != ',') return std::nullopt;
    return skip_space(s, at + 1);
  };
  for (std::size_t k = 0; k < path.size(); ++k) {
    const Step& step = path[k];
    if (i >= s.size()) return std::nullopt;
    if (step.is_index) {
      if (s[i] != '[') return std::nullopt;
      i = skip_space(s, i + 1);
      // Element `n` lies behind `n` commas, so index 0 needs no skipping.
      for (std::size_t n = 0; n < step.index; ++n) {
        auto at = next_item(i);
        if (!at) return std::nullopt;
        i = *at;
      }
      continue;
    }
    if (s[i] != '{') return std::nullopt;
    i = skip_space(s, i + 1);
    for (;;) {
      if (i >= s.size() || s[i] != '"') return std::nullopt;
      const std::size_t name_at = i;
      const std::size_t name_end = skip_string(s, i);
      auto name = base::json::parse(s.substr(name_at, name_end - name_at));
      i = skip_space(s, skip_space(s, name_end) + 1);  // past the colon
      if (name && name->text == step.key) {
        // Only the last step can be the refused name; the earlier ones lead into their values. The
        // offset is that of the opening quote.
        if (at_name && k + 1 == path.size()) return name_at;
        break;
      }
      auto at = next_item(i);
      if (!at) return std::nullopt;
      i = *at;
    }
  }
  return i;
}

std::string where(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// A refusal at a member's name is the record's: the record's path names it.
std::string fault_text(const Fault& f) {
  Path shown = f.path;
  // For `{"auto": {"foo": 1}}` the path `auto.foo` is shown as `auto`, as the message already
  // names the field. At the root nothing is left, and the message stands alone.
  if (f.at_name && !shown.empty()) shown.pop_back();
  if (shown.empty()) return f.what;
  return fmt::format("{}: {}", path_text(shown), f.what);
}

// The JSON reader's own refusals carry a byte offset; the settings' refusals say line and column.
std::string syntax_fault_text(std::string_view text, const std::string& message) {
  // Must match the wording of the JSON reader's messages; if it is not found, or no number follows
  // it, the message is passed on unchanged.
  constexpr std::string_view kAtByte = " at byte ";
  // Searches from the end, so the same words earlier in the message are not taken for the offset.
  const std::size_t at = message.rfind(kAtByte);
  if (at == std::string::npos) return message;
  auto offset = base::parse_u64(std::string_view(message).substr(at + kAtByte.size()));
  if (!offset) return message;
  return fmt::format("{} at {}", message.substr(0, at), where(text, *offset));
}

// `start` is the function's own copy and is filled in place, so a refusal halfway drops the partly
// changed settings and the caller sees only the error.
template <class T, class Read>
base::Outcome<T> read_text(std::string_view text, T start, Read read) {
  auto parsed = base::json::parse(text);
  if (!parsed) return base::refuse(base::RefusalKind::invalid_input, syntax_fault_text(text, parsed.error()));
  Reader reader;
  if (auto s = read(reader, *parsed, start); !s) {
    const Fault& f = s.error();
    auto offset = locate(text, f.path, f.at_name);
    if (!offset) return base::refuse(base::RefusalKind::invalid_input, fault_text(f));
    return base::refuse(base::RefusalKind::invalid_input, fmt::format("{} at {}", fault_text(f), where(text, *offset)));
  }
  return start;
}

base::json::Value texts(std::span<const std::string> list) {
  base::json::Array out;
  for (const auto& t : list) out.emplace_back(t);
  return out;
}

// Either keeps the members as listed or leaves their order to `base::json::Object`. The names and
// values are moved out of the parameter, which is a copy or a temporary.
base::json::Value object_of(base::json::Members members, bool in_order) {
  if (in_order) return base::json::ordered(std::move(members));
  base::json::Object out;
  for (auto& [name, v] : members) out.emplace(std::move(name), std::move(v));
  return out;
}

base::json::Value export_settings_value(const ExportSettings& s, bool in_order) {
  base::json::Array zones;
  for (const Zone& z : s.zones) zones.emplace_back(base::json::Array{z[0], z[1]});
  base::json::Array order;
  // `std::uint8_t` is normally a character type; the cast passes the id on as a plain integer.
  for (std::uint8_t id : s.order) order.emplace_back(static_cast<unsigned>(id));
  const ShiftCodes& c = s.shift;
  base::json::Value shift = object_of({{"duty_on", c.duty_on},
                                       {"duty_off", c.duty_off},
                                       {"overtime_on", c.overtime_on},
                                       {"overtime_off", c.overtime_off},
                                       {"break_out", c.break_out},
                                       {"break_in", c.break_in},
                                       {"day_out", c.day_out},
                                       {"day_return", c.day_return}},
                                      in_order);
  return object_of({{"date_format", static_cast<unsigned>(s.date_format)},
                    {"time_format", static_cast<unsigned>(s.time_format)},
                    {"separator", static_cast<unsigned>(s.separator)},
                    {"roc_calendar", s.roc_calendar},
                    {"encoding", spelling(s.encoding)},
                    {"no_year", s.no_year},
                    {"node_digits", static_cast<unsigned>(s.node_digits)},
                    {"card_format", spelling(s.card_format)},
                    {"shift", std::move(shift)},
                    {"zones", std::move(zones)},
                    {"week_table", s.week_table},
                    {"first_last", s.first_last},
                    {"row_number", s.row_number},
                    {"only_relay", s.only_relay},
                    {"user_strings", texts(s.user_strings)},
                    {"leading", s.leading},
                    {"trailing", s.trailing},
                    {"symbol", s.symbol},
                    {"departments", texts(s.departments)},
                    {"devices", texts(s.devices)},
                    {"order", std::move(order)},
                    {"file_prefix", s.file_prefix},
                    {"month_file", s.month_file},
                    {"fixed_file_name", s.fixed_file_name},
                    {"include_mobile", s.include_mobile},
                    {"mobile_node", static_cast<unsigned>(s.mobile_node)},
                    {"include_corrections", s.include_corrections},
                    {"correction_node", static_cast<unsigned>(s.correction_node)}},
                   in_order);
}

}  // namespace

// `{"auto": {"daily": true}}` switches the daily export on and keeps `daily_time` at "00:10" and
// everything else at its default.
base::Outcome<SavedSettings> read_saved_settings(std::string_view text) {
  return read_text(text, default_saved_settings(),
                   [](Reader& r, const Value& v, SavedSettings& out) { return r.saved(v, out); });
}

// Here the layout itself is the root, so a path reads `zones[1]` and not `software.zones[1]`.
base::Outcome<ExportSettings> read_export_settings(std::string_view text) {
  return read_text(text, factory_export_settings(),
                   [](Reader& r, const Value& v, ExportSettings& out) { return r.export_settings(v, out); });
}

// There is no text to search for a position, so a refusal names the path only.
base::Outcome<ExportSettings> read_export_settings_value(const base::json::Value& v) {
  ExportSettings out = factory_export_settings();
  Reader reader;
  if (auto s = reader.export_settings(v, out); !s)
    return base::refuse(base::RefusalKind::invalid_input, fault_text(s.error()));
  return out;
}

base::json::Value export_settings_to_json(const ExportSettings& s) { return export_settings_value(s, false); }

// Writes the members in a fixed order, under the names `read_saved_settings` accepts; the field
// `auto_export` is called "auto" on both sides.
std::string write_saved_settings(const SavedSettings& s) {
  const AutoExportSettings& a = s.auto_export;
  return base::json::dump(base::json::ordered({{"format", spelling(s.format)},
                                               {"software", export_settings_value(s.software, true)},
                                               {"auto", base::json::ordered({{"dir", a.dir},
                                                                             {"realtime", a.realtime},
                                                                             {"daily", a.daily},
                                                                             {"daily_time", a.daily_time},
                                                                             {"interval", a.interval},
                                                                             {"interval_minutes",
                                                                              static_cast<unsigned>(a.interval_minutes)}})}}));
}

}  // namespace punch_export
