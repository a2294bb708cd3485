/*
 * Reads a shift from JSON, writes it back in two forms and checks its rules. shift_from_json takes
 * the members by slot number from kShiftFields and hands segments and breaks to span_from_json;
 * optional members that are absent keep the defaults of Shift. Reading does not validate, so
 * validate_shift has to run before code relies on a shift having segments or on their order. Times
 * are minutes from midnight of the shift's day and may run on into the next day.
 */
#include "attendance/workbench/workbench_shift.h"

#include <array>

#include "base/strings.h"

namespace attendance {
namespace {

using base::json::Value;

constexpr std::size_t kMaxShiftNameChars = 40;
constexpr std::size_t kMaxSegments = 4;
constexpr std::size_t kMaxBreaks = 8;
constexpr std::size_t kMaxDevices = 200;
constexpr std::size_t kMaxDeviceKeyBytes = 160;
constexpr std::int64_t kMinutesPerDay = 1440;
// Two days of minutes, which gives night shifts room: 22:00 to 06:00 is stored as 1320 to 1800.
constexpr std::int64_t kAxisEnd = 2880;

// shift_from_json relies on these positions: 0 and 1 are the required members, 3 to 7 the
// integers, 8 the devices and 9 the color.
constexpr std::array<JsonField, 10> kShiftFields = {{
    {"name", true, true},
    {"segments", true, true},
    {"breaks"},
    {"flex"},
    {"late_grace"},
    {"early_grace"},
    {"window"},
    {"duplicate"},
    {"devices"},
    {"color"},
}};
constexpr std::array<JsonField, 2> kSpanFields = {{{"start", true, true}, {"end", true, true}}};
constexpr JsonRecord kShiftReading{kShiftRecord, kShiftFields};
// The last argument lets a span carry members it does not know, while a shift with an unknown
// member is refused.
constexpr JsonRecord kSpanReading{"struct Span with 2 elements", kSpanFields, true};

base::Outcome<std::vector<Span>> read_spans(const Value& v, std::string_view at) {
  return read_json_list<Span>(v, at, [](const Value& item, const std::string& where) { return span_from_json(item, where); });
}

// `one` selects how a span is written, so both forms of a shift share this loop.
Value spans_json(const std::vector<Span>& spans, Value (*one)(const Span&)) {
  base::json::Array out;
  out.reserve(spans.size());
  for (const Span& s : spans) out.push_back(one(s));
  return out;
}

Value span_record_json(const Span& span) { return base::json::ordered({{"start", span.start}, {"end", span.end}}); }

Value devices_json(const std::vector<std::string>& devices) {
  base::json::Array out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.emplace_back(d);
  return out;
}

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

base::Outcome<Span> span_from_json(const Value& v, std::string_view at) {
  auto members = record_members(v, at, kSpanReading);
  if (!members) return std::unexpected(std::move(members.error()));
  const bool positional = v.kind == Value::Kind::Array;
  // Dereferenced without a null check because both bounds are required and record_members has
  // already refused a span that lacks one. A span whose end lies before its start is still read;
  // validate_shift refuses it.
  auto start = read_json_i64(*(*members)[0], positional ? json_element_at(at, 0) : json_member_at(at, "start"));
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = read_json_i64(*(*members)[1], positional ? json_element_at(at, 1) : json_member_at(at, "end"));
  if (!end) return std::unexpected(std::move(end.error()));
  return Span{*start, *end};
}

base::Outcome<Shift> shift_from_json(const Value& v, std::string_view at) {
  auto members = record_members(v, at, kShiftReading);
  if (!members) return std::unexpected(std::move(members.error()));
  const auto& m = *members;
  const bool positional = v.kind == Value::Kind::Array;
  const auto place = [&](std::size_t i) {
    return positional ? json_element_at(at, i) : json_member_at(at, kShiftFields[i].name);
  };
  Shift s;
  auto name = read_json_text(*m[0], place(0));
  if (!name) return std::unexpected(std::move(name.error()));
  s.name = std::move(*name);
  auto segments = read_spans(*m[1], place(1));
  if (!segments) return std::unexpected(std::move(segments.error()));
  s.segments = std::move(*segments);
  if (m[2]) {
    auto breaks = read_spans(*m[2], place(2));
    if (!breaks) return std::unexpected(std::move(breaks.error()));
    s.breaks = std::move(*breaks);
  }
  // Must follow the order of slots 3 to 7 in kShiftFields: k = 0 puts slot 3 into flex, k = 4 puts
  // slot 7 into duplicate. A swap would compile and silently mix up the settings.
  std::int64_t* const integers[] = {&s.flex, &s.late_grace, &s.early_grace, &s.window, &s.duplicate};
  for (std::size_t k = 0; k < std::size(integers); ++k) {
    // An absent setting keeps its default; a null is not absent and goes to the integer reader.
    if (!m[3 + k]) continue;
    auto n = read_json_i64(*m[3 + k], place(3 + k));
    if (!n) return std::unexpected(std::move(n.error()));
    *integers[k] = *n;
  }
  if (m[8]) {
    auto devices = read_json_list<std::string>(
        *m[8], place(8), [](const Value& item, const std::string& where) { return read_json_text(item, where); });
    if (!devices) return std::unexpected(std::move(devices.error()));
    s.devices = std::move(*devices);
  }
  if (m[9]) {
    auto color = read_json_text(*m[9], place(9));
    if (!color) return std::unexpected(std::move(color.error()));
    s.color = std::move(*color);
  }
  return s;
}

base::Outcome<Shift> parse_shift(std::string_view text) {
  auto v = base::json::parse(text);
  if (!v) return base::refuse(base::RefusalKind::invalid_input, v.error());
  return shift_from_json(*v);
}

// The stored form, with a fixed member order; arrangement_json uses it for the shifts inside a
// day. Names match kShiftFields, so shift_from_json can read it back.
Value shift_record_json(const Shift& s) {
  return base::json::ordered({
      {"name", s.name},
      {"segments", spans_json(s.segments, span_record_json)},
      {"breaks", spans_json(s.breaks, span_record_json)},
      {"flex", s.flex},
      {"late_grace", s.late_grace},
      {"early_grace", s.early_grace},
      {"window", s.window},
      {"duplicate", s.duplicate},
      {"devices", devices_json(s.devices)},
      {"color", s.color},
  });
}

std::string write_shift_payload(const Shift& shift) { return base::json::dump(shift_record_json(shift)); }

Value span_to_json(const Span& span) { return base::json::Object{{"start", span.start}, {"end", span.end}}; }

// Carries the same members as shift_record_json, so a new setting has to be added in both, and in
// kShiftFields to be readable.
Value shift_to_json(const Shift& s) {
  return base::json::Object{
      {"name", s.name},
      {"segments", spans_json(s.segments, span_to_json)},
      {"breaks", spans_json(s.breaks, span_to_json)},
      {"flex", s.flex},
      {"late_grace", s.late_grace},
      {"early_grace", s.early_grace},
      {"window", s.window},
      {"duplicate", s.duplicate},
      {"devices", devices_json(s.devices)},
      {"color", s.color},
  };
}

// Returns the first refusal. The count check comes before front() and back(), which need at least
// one segment.
base::Outcome<void> validate_shift(const Shift& s) {
  const auto refuse = [](std::string_view text) { return base::refuse(base::RefusalKind::invalid_input, text); };
  // Trimming serves only the test for a blank name; the length is that of the name as given, so
  // surrounding spaces count towards the 40.
  if (base::trim_space(s.name).empty() || base::char_count(s.name) > kMaxShiftNameChars) return refuse(kShiftNameText);
  if (s.segments.empty() || s.segments.size() > kMaxSegments) return refuse(kShiftSegmentCountText);
  const Span& first = s.segments.front();
  if (first.start < 0 || first.start >= kMinutesPerDay) return refuse(kShiftFirstStartText);
  // Only the outer bounds here: the order of the segments is the next rule's.
  if (s.segments.back().end - first.start > kMinutesPerDay) return refuse(kShiftTooLongText);
  // Segments may touch but not overlap or go backwards: after 480 to 720 a segment may start at
  // 720, not at 700.
  for (std::size_t i = 0; i < s.segments.size(); ++i) {
    const Span& seg = s.segments[i];
    if (seg.start < 0 || seg.end <= seg.start || seg.end > kAxisEnd || (i > 0 && seg.start < s.segments[i - 1].end))
      return refuse(kShiftSegmentOrderText);
  }
  if (s.breaks.size() > kMaxBreaks) return refuse(kShiftBreakCountText);
  for (std::size_t i = 0; i < s.breaks.size(); ++i) {
    const Span& b = s.breaks[i];
    bool inside = false;
    // A break has to fit into a single segment. With segments 480 to 720 and 780 to 1020, a break
    // from 700 to 790 spans the gap and is refused.
    for (const Span& seg : s.segments) inside = inside || (seg.start <= b.start && b.end <= seg.end);
    bool overlaps = false;
    // Looks at all earlier breaks, so they may come in any order. Ends are exclusive: 600 to 615
    // and 615 to 630 do not overlap.
    for (std::size_t k = 0; k < i; ++k) overlaps = overlaps || (b.start < s.breaks[k].end && b.end > s.breaks[k].start);
    if (b.end <= b.start || !inside || overlaps) return refuse(kShiftBreakPlaceText);
  }
  // Limits are inclusive. The window is the one setting here that may not be 0; it starts at 5.
  if (!in_range(s.flex, 0, 180) || !in_range(s.late_grace, 0, 60) || !in_range(s.early_grace, 0, 60) ||
      !in_range(s.window, 5, 240) || !in_range(s.duplicate, 0, 10))
    return refuse(kShiftSettingRangeText);
  // Flex is allowed only on a shift of one segment; validate_day_edit adds it to the end of that
  // segment when it looks for overlaps.
  if (s.flex > 0 && s.segments.size() > 1) return refuse(kShiftFlexSplitText);
  if (s.devices.size() > kMaxDevices) return refuse(kShiftDevicesText);
  // Keys are limited by bytes, not characters. An empty device list passes, an empty key does not.
  for (const auto& key : s.devices)
    if (key.empty() || key.size() > kMaxDeviceKeyBytes) return refuse(kShiftDevicesText);
  return {};
}

}  // namespace attendance
