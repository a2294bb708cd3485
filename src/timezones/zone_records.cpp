/*
 * Converts zones, editor documents and whole snapshots to JSON and reads them back. The writers
 * pass one MemberOrder down through the nested objects, so a snapshot has the same ordering at
 * each level. The readers work from the outside in: members_of locates a record's members, then
 * typed readers convert them, and the first refusal ends the whole read. They check shape, type
 * and integer width, not the meaning of the values, so a zone number of 200 gets through here.
 */
#include "timezones/zone_records.h"

#include <array>
#include <span>

#include <fmt/format.h>

namespace timezones {
namespace {

namespace json = base::json;
using json::Value;

constexpr std::string_view kInvalidTypeTemplate = "invalid type: {}, expected {}";
constexpr std::string_view kMissingTemplate = "missing field `{}`";
constexpr std::string_view kLengthTemplate = "invalid length {}, expected {}";
constexpr std::string_view kNegativeTemplate = "invalid value: integer `{}`, expected {}";

// The order in these lists is part of the format. Readers pick members by position (f[3] of a zone
// is its link), and a record sent as an array is matched to the names by index, so reordering a
// list means changing its reader too.
constexpr std::array<std::string_view, 6> kZoneMembers = {"idx", "name", "holiday_pass", "link", "level", "days"};
constexpr std::array<std::string_view, 6> kDocumentMembers = {"root", "name", "holiday_pass", "level", "end", "days"};
// An optional member has to stand last, because members_of treats the first names as the required
// ones.
constexpr std::array<std::string_view, 3> kPeriodMembers = {"start", "end", "next"};
constexpr std::array<std::string_view, 3> kEditorMembers = {"doc", "slots", "signature"};
constexpr std::array<std::string_view, 2> kSnapshotMembers = {"zones", "editors"};

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Kind::Number: return fmt::format("number `{}`", v.text);
    case Value::Kind::String: return fmt::format("string \"{}\"", v.text);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

std::string wrong_type_text(const Value& v, std::string_view expected) {
  return fmt::format(kInvalidTypeTemplate, describe(v), expected);
}

// The values of a record's members in member order (null for an absent optional member).
base::Outcome<std::vector<const Value*>> members_of(const Value& v, std::span<const std::string_view> names,
                                                 std::size_t required, std::string_view what) {
  // The result points into v, so v must outlive it. Entries below required are non-null on
  // success, which lets callers dereference them without a test.
  std::vector<const Value*> out(names.size(), nullptr);
  if (v.kind == Value::Kind::Object) {
    // Only the listed names are looked up, so extra members in an object are ignored rather than
    // refused.
    for (std::size_t i = 0; i < names.size(); ++i) {
      out[i] = v.find(names[i]);
      if (!out[i] && i < required)
        return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMissingTemplate, names[i]));
    }
    return out;
  }
  if (v.kind != Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, what));
  // With two of three members required, [480, 1020] is a period whose next stays null, while one
  // or four elements are refused.
  if (v.array.size() < required || v.array.size() > names.size())
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kLengthTemplate, v.array.size(), what));
  for (std::size_t i = 0; i < v.array.size(); ++i) out[i] = &v.array[i];
  return out;
}

// Accepts digits with at most one leading minus, so 1.0, 1e3 and a lone minus fail. The empty case
// fails as well, which lets read_unsigned call front() on the text.
bool integer_text(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// Affects only the wording of refusals; the limit itself is enforced in read_unsigned.
std::string_view width_name(std::uint64_t max) {
  switch (max) {
    case 255: return "u8";
    case 65535: return "u16";
    default: return "an unsigned integer";
  }
}

base::Outcome<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool)
    return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, "a boolean"));
  return v.boolean;
}

base::Outcome<std::string> read_text(const Value& v) {
  if (v.kind != Value::Kind::String)
    return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, "a string"));
  return v.text;
}

// The limit of T is passed as the maximum, so the narrowing cast cannot lose bits.
template <class T>
base::Outcome<T> read_width(const Value& v) {
  auto n = read_unsigned(v, std::numeric_limits<T>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<T>(*n);
}

// Stops at the first refused item and returns its refusal unchanged, without the item's position.
// An empty array gives an empty list.
template <class T, class Read>
base::Outcome<std::vector<T>> read_list(const Value& v, std::string_view what, Read read) {
  if (v.kind != Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, what));
  std::vector<T> out;
  out.reserve(v.array.size());
  for (const Value& item : v.array) {
    auto one = read(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Exactly two elements are needed, but their order is not compared, so a start later than the end
// passes.
base::Outcome<DayPeriod> read_pair(const Value& v) {
  if (v.kind != Value::Kind::Array)
    return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, "an array of two minutes"));
  if (v.array.size() != 2)
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kLengthTemplate, v.array.size(), "an array of two minutes"));
  auto start = read_width<std::uint16_t>(v.array[0]);
  if (!start) return std::unexpected(start.error());
  auto end = read_width<std::uint16_t>(v.array[1]);
  if (!end) return std::unexpected(end.error());
  return DayPeriod{*start, *end};
}

base::Outcome<Period> read_period(const Value& v) {
  auto m = members_of(v, kPeriodMembers, 2, "a period");
  if (!m) return std::unexpected(m.error());
  Period p;
  auto start = read_width<std::uint16_t>(*(*m)[0]);
  if (!start) return std::unexpected(start.error());
  auto end = read_width<std::uint16_t>(*(*m)[1]);
  if (!end) return std::unexpected(end.error());
  p.start = *start;
  p.end = *end;
  // When next is absent, p keeps the value Period starts with. An array element of null is
  // present, not absent, and read_bool refuses it.
  if (const Value* next = (*m)[2]) {
    auto flag = read_bool(*next);
    if (!flag) return std::unexpected(flag.error());
    p.next = *flag;
  }
  return p;
}

// Record order keeps the sequence in which the caller listed the members; otherwise they are moved
// into a json::Object.
json::Value object_of(json::Members members, MemberOrder order) {
  if (order == MemberOrder::record) return json::ordered(std::move(members));
  json::Object sorted;
  for (auto& [name, value] : members) sorted.emplace(std::move(name), std::move(value));
  return json::Value(std::move(sorted));
}

// The cast matters because std::uint8_t is normally a character type; through int the slot is
// passed on as a number.
json::Value slots_json(const std::vector<std::uint8_t>& slots) {
  json::Array out;
  for (std::uint8_t s : slots) out.emplace_back(static_cast<int>(s));
  return json::Value(std::move(out));
}

}  // namespace

// The type and digit test comes first, then the sign, then the size. With a maximum of 255, 1.5 is
// refused as a wrong type, -5 as a negative integer and 300 as too large, while -0 is accepted as
// 0.
base::Outcome<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max) {
  const std::string_view expected = width_name(max);
  if (v.kind != Value::Kind::Number || !integer_text(v.text))
    return base::refuse(base::RefusalKind::invalid_input, wrong_type_text(v, expected));
  if (v.text.front() == '-') {
    if (v.text == "-0") return 0;
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNegativeTemplate, v.text, expected));
  }
  auto n = v.as_uint64();
  // A number that as_uint64 cannot deliver gets the same refusal as one above max.
  if (!n || *n > max) return base::refuse(base::RefusalKind::invalid_input, std::string(kNumberTooLarge));
  return *n;
}

// Days are written as bare [start, end] pairs, the form read_pair expects, unlike the period
// objects of a document.
json::Value zone_json(const Zone& zone, MemberOrder order) {
  json::Array days;
  for (const auto& [start, end] : zone.days) days.emplace_back(json::Array{static_cast<int>(start), static_cast<int>(end)});
  return object_of({{"idx", static_cast<int>(zone.idx)},
                    {"name", zone.name},
                    {"holiday_pass", zone.holiday_pass},
                    {"link", static_cast<int>(zone.link)},
                    {"level", static_cast<int>(zone.level)},
                    {"days", json::Value(std::move(days))}},
                   order);
}

// A day without periods is still written, as an empty array, so the later days keep their
// positions.
json::Value document_json(const Document& doc, MemberOrder order) {
  json::Array days;
  for (const auto& day : doc.days) {
    json::Array periods;
    for (const Period& p : day)
      periods.push_back(object_of(
          {{"start", static_cast<int>(p.start)}, {"end", static_cast<int>(p.end)}, {"next", p.next}}, order));
    days.emplace_back(std::move(periods));
  }
  return object_of({{"root", static_cast<int>(doc.root)},
                    {"name", doc.name},
                    {"holiday_pass", doc.holiday_pass},
                    {"level", static_cast<int>(doc.level)},
                    {"end", static_cast<int>(doc.end)},
                    {"days", json::Value(std::move(days))}},
                   order);
}

json::Value editor_json(const Editor& editor, MemberOrder order) {
  return object_of(
      {{"doc", document_json(editor.doc, order)}, {"slots", slots_json(editor.slots)}, {"signature", editor.signature}},
      order);
}

// The order argument affects object members only; zones and editors stay in the sequence of their
// vectors.
json::Value snapshot_json(const Snapshot& snapshot, MemberOrder order) {
  json::Array zones, editors;
  for (const Zone& z : snapshot.zones) zones.push_back(zone_json(z, order));
  for (const Editor& e : snapshot.editors) editors.push_back(editor_json(e, order));
  return object_of({{"zones", json::Value(std::move(zones))}, {"editors", json::Value(std::move(editors))}}, order);
}

// Members are read in list order, so with several bad ones the earliest decides the refusal. The
// zone is filled only after all of them have passed.
base::Outcome<Zone> read_zone(const Value& v) {
  auto m = members_of(v, kZoneMembers, kZoneMembers.size(), "a zone");
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  Zone z;
  auto idx = read_width<std::uint8_t>(*f[0]);
  if (!idx) return std::unexpected(idx.error());
  auto name = read_text(*f[1]);
  if (!name) return std::unexpected(name.error());
  auto pass = read_bool(*f[2]);
  if (!pass) return std::unexpected(pass.error());
  auto link = read_width<std::uint8_t>(*f[3]);
  if (!link) return std::unexpected(link.error());
  auto level = read_width<std::uint8_t>(*f[4]);
  if (!level) return std::unexpected(level.error());
  auto days = read_list<DayPeriod>(*f[5], "an array of days", read_pair);
  if (!days) return std::unexpected(days.error());
  // The copy below writes one entry per day read into the fixed z.days, so a differing count must
  // be refused before it. The text names the zone by the idx already read.
  if (days->size() != z.days.size())
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kZoneInvalidTemplate, *idx));
  z.idx = *idx;
  z.name = std::move(*name);
  z.holiday_pass = *pass;
  z.link = *link;
  z.level = *level;
  std::copy(days->begin(), days->end(), z.days.begin());
  return z;
}

// Unlike read_zone, this takes any number of days, and any number of periods in a day, because
// both are kept in vectors.
base::Outcome<Document> read_document(const Value& v) {
  auto m = members_of(v, kDocumentMembers, kDocumentMembers.size(), "a document");
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  Document d;
  auto root = read_width<std::uint8_t>(*f[0]);
  if (!root) return std::unexpected(root.error());
  auto name = read_text(*f[1]);
  if (!name) return std::unexpected(name.error());
  auto pass = read_bool(*f[2]);
  if (!pass) return std::unexpected(pass.error());
  auto level = read_width<std::uint8_t>(*f[3]);
  if (!level) return std::unexpected(level.error());
  auto end = read_width<std::uint8_t>(*f[4]);
  if (!end) return std::unexpected(end.error());
  auto days = read_list<std::vector<Period>>(*f[5], "an array of days", [](const Value& day) {
    return read_list<Period>(day, "an array of periods", read_period);
  });
  if (!days) return std::unexpected(days.error());
  d.root = *root;
  d.name = std::move(*name);
  d.holiday_pass = *pass;
  d.level = *level;
  d.end = *end;
  d.days = std::move(*days);
  return d;
}

// Order and duplicates are kept, and an empty list is accepted; only values outside 0 to 255 or of
// another type are refused.
base::Outcome<std::vector<std::uint8_t>> read_slots(const Value& v) {
  return read_list<std::uint8_t>(v, "an array of zone numbers", read_width<std::uint8_t>);
}

// The signature is taken as plain text and is not compared with the document or the slots here.
base::Outcome<Editor> read_editor(const Value& v) {
  auto m = members_of(v, kEditorMembers, kEditorMembers.size(), "an editor");
  if (!m) return std::unexpected(m.error());
  auto doc = read_document(*(*m)[0]);
  if (!doc) return std::unexpected(doc.error());
  auto slots = read_slots(*(*m)[1]);
  if (!slots) return std::unexpected(slots.error());
  auto signature = read_text(*(*m)[2]);
  if (!signature) return std::unexpected(signature.error());
  return Editor{std::move(*doc), std::move(*slots), std::move(*signature)};
}

// Zones are read before editors, so a fault in both lists reports the zone. Nothing is matched
// between the two lists, and repeated zone numbers pass through.
base::Outcome<Snapshot> read_snapshot(const Value& v) {
  auto m = members_of(v, kSnapshotMembers, kSnapshotMembers.size(), "a snapshot");
  if (!m) return std::unexpected(m.error());
  auto zones = read_list<Zone>(*(*m)[0], "an array of zones", read_zone);
  if (!zones) return std::unexpected(zones.error());
  auto editors = read_list<Editor>(*(*m)[1], "an array of editors", read_editor);
  if (!editors) return std::unexpected(editors.error());
  return Snapshot{std::move(*zones), std::move(*editors)};
}

}  // namespace timezones
