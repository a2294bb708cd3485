/*
 * Does the minute arithmetic on spans for the day evaluation, without database access or shared
 * state. Subtraction is the base: leave handling uses it to take breaks out of shifts, and then
 * lays leave over the remaining work time. Spans are half-open in effect, so two that merely touch
 * do not overlap. Minutes past 1440 belong to the following day.
 */
#include "attendance/workbench/workbench_intervals.h"

#include <algorithm>
#include <optional>

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
// Two days long, so that full-day leave also covers the part of an overnight shift after midnight.
constexpr Span kWholeDay{0, 2 * kMinutesPerDay};
constexpr std::string_view kFullDay = "full_day";
constexpr std::string_view kHalfDay = "half_day";
constexpr std::string_view kSecondHalf = "pm";

// Keeps what lies on either side of the cut: 480–1080 cut by 720–780 leaves 480–720 and 780–1080.
// A piece fully inside the cut disappears.
void cut_all(std::vector<Span>& pieces, const Span& cut) {
  std::vector<Span> next;
  next.reserve(pieces.size() + 1);
  for (const Span& p : pieces) {
    if (!(cut.end > p.start && cut.start < p.end)) {
      next.push_back(p);
      continue;
    }
    if (cut.start > p.start) next.push_back({p.start, cut.start});
    if (cut.end < p.end) next.push_back({std::max(cut.end, p.start), p.end});
  }
  pieces = std::move(next);
}

}  // namespace

std::vector<Span> subtract_intervals(std::span<const Span> pieces, std::span<const Span> cuts) {
  std::vector<Span> out(pieces.begin(), pieces.end());
  for (const Span& cut : cuts) cut_all(out, cut);
  return out;
}

// Sums per interval without merging, so minutes covered by two overlapping intervals count twice.
std::int64_t overlap_minutes(std::span<const Span> intervals, Span window) {
  std::int64_t total = 0;
  for (const Span& s : intervals) {
    const std::int64_t covered = std::min(window.end, s.end) - std::max(window.start, s.start);
    if (covered > 0) total += covered;
  }
  return total;
}

std::vector<Span> leave_intervals_for_day(std::span<const Shift> shifts, std::span<const LeaveSlot> slots) {
  std::vector<Span> work;
  for (const Shift& shift : shifts) {
    auto pieces = subtract_intervals(shift.segments, shift.breaks);
    work.insert(work.end(), pieces.begin(), pieces.end());
  }
  std::int64_t total = 0;
  for (const Span& p : work) total += p.end - p.start;

  std::vector<Span> out;
  for (const LeaveSlot& slot : slots) {
    if (slot.duration_kind == kFullDay) {
      out.push_back(kWholeDay);
      continue;
    }
    if (slot.duration_kind == kHalfDay) {
      // Half of the work minutes, not of the clock time. Work of 480–720 and 780–1080 totals 540,
      // so the first half is 270 minutes: 480–720 and 780–810. With an odd total the second half
      // gets the extra minute.
      const std::int64_t half = total / 2;
      const Span range = slot.part == kSecondHalf ? Span{half, total} : Span{0, half};
      std::int64_t before = 0;  // work minutes ahead of the piece
      for (const Span& p : work) {
        const std::int64_t from = std::max(range.start, before);
        const std::int64_t to = std::min(range.end, before + (p.end - p.start));
        if (from < to) out.push_back({p.start + (from - before), p.start + (to - before)});
        before += p.end - p.start;
      }
      continue;
    }
    Span hours{slot.slot_start, slot.slot_end};
    std::optional<Span> day_bounds;  // earliest first start, latest last end
    for (const Shift& shift : shifts) {
      if (shift.segments.empty()) continue;
      const Span own{shift.segments.front().start, shift.segments.back().end};
      day_bounds = day_bounds ? Span{std::min(day_bounds->start, own.start), std::max(day_bounds->end, own.end)} : own;
    }
    // Clock hours that end before an overnight shift begins are taken as the next morning: for a
    // shift of 1320–1800, leave of 60–180 becomes 1500–1620.
    if (day_bounds && day_bounds->end > kMinutesPerDay && hours.end <= day_bounds->start)
      hours = {hours.start + kMinutesPerDay, hours.end + kMinutesPerDay};
    out.push_back(hours);
  }
  return out;
}

std::vector<std::int64_t> shift_boundaries(const Shift& shift) { return shift_boundaries_shifted(shift, 0); }

std::vector<std::int64_t> shift_boundaries_shifted(const Shift& shift, std::int64_t days) {
  std::vector<std::int64_t> out;
  out.reserve(shift.segments.size() * 2);
  for (const Span& seg : shift.segments) {
    out.push_back(seg.start + days * kMinutesPerDay);
    out.push_back(seg.end + days * kMinutesPerDay);
  }
  // Flex extends only the final end: 480–1020 with 30 minutes of flex, moved by one day, gives
  // 1920 and 2490. A shift without segments gives an empty list.
  if (!out.empty()) out.back() += shift.flex;
  return out;
}

}  // namespace attendance
