// Interval arithmetic of the day evaluation and the leave of a person-day on its minute axis.
#include <gtest/gtest.h>

#include <vector>

#include "attendance/workbench/workbench_intervals.h"

namespace {

using namespace attendance;
using Spans = std::vector<Span>;

// Spans are half-open, so a cut that starts at 1080 takes nothing from a piece that ends there.
// Neither list has to be sorted: {900, 1000} and {100, 200} less {150, 950} leave {950, 1000} and
// then {100, 150}, in the order of the pieces.
TEST(SubtractIntervals, CutsInPlaceAndLeavesTouchingPiecesAlone) {
  struct Case {
    Spans pieces, cuts, expected;
  } cases[] = {
      {{{540, 1080}}, {{720, 780}}, {{540, 720}, {780, 1080}}},
      {{{540, 1080}}, {{540, 600}}, {{600, 1080}}},
      {{{540, 1080}}, {{1080, 1200}}, {{540, 1080}}},
      {{{540, 1080}}, {{500, 1100}}, {}},
      {{{540, 720}, {780, 1080}}, {{700, 800}, {0, 10}}, {{540, 700}, {800, 1080}}},
      {{{900, 1000}, {100, 200}}, {{150, 950}}, {{950, 1000}, {100, 150}}},  // input order kept
  };
  for (const Case& c : cases) EXPECT_EQ(subtract_intervals(c.pieces, c.cuts), c.expected);
  const Spans parts = {{540, 720}, {780, 1080}};
  // 700 to 720 gives 20 minutes and 780 to 800 another 20; the gap between the parts counts for
  // nothing.
  EXPECT_EQ(overlap_minutes(parts, {700, 800}), 40);
  EXPECT_EQ(overlap_minutes({}, {700, 800}), 0);
  EXPECT_EQ(overlap_minutes(parts, {1080, 1200}), 0);
}

TEST(LeaveIntervalsForDay, FullHalfAndHourlyLeave) {
  // 540 minutes less the 60 of the break leave 480 to work, so a half is 240: the morning takes
  // 540 to 720 (180) and 60 more after the break, up to 840.
  const Shift day{"日班", {{540, 1080}}, {{720, 780}}};
  // An odd total gives the spare minute to the afternoon: 240 up to 780, then 241.
  const Shift odd{"單", {{540, 1021}}};  // 481 work minutes
  // Leave at 60 to 180 lies before this shift's start and is read as the next morning: 60 + 1440 =
  // 1500.
  const Shift night{"夜班", {{1320, 1800}}};
  // The halves are taken over both shifts together: 240 + 120 = 360 minutes, so the afternoon
  // begins after 180, at 660, inside the first shift.
  const Shift two_shifts[] = {Shift{"早", {{480, 720}}}, Shift{"晚", {{780, 900}}}};
  struct Case {
    std::vector<Shift> shifts;
    LeaveSlot slot;
    Spans expected;
  } cases[] = {
      {{day}, {0, 0, "full_day", ""}, {{0, 2880}}},
      {{}, {0, 0, "full_day", ""}, {{0, 2880}}},
      {{day}, {0, 0, "half_day", "am"}, {{540, 720}, {780, 840}}},
      {{day}, {0, 0, "half_day", "pm"}, {{840, 1080}}},
      {{}, {0, 0, "half_day", ""}, {}},
      {{odd}, {0, 0, "half_day", ""}, {{540, 780}}},
      {{odd}, {0, 0, "half_day", "pm"}, {{780, 1021}}},
      {{two_shifts[0], two_shifts[1]}, {0, 0, "half_day", "pm"}, {{660, 720}, {780, 900}}},
      {{night}, {60, 180, "hours", ""}, {{1500, 1620}}},
      {{day}, {60, 180, "hours", ""}, {{60, 180}}},
      {{night}, {1330, 1400, "hours", ""}, {{1330, 1400}}},  // after the shift's start: stays
      {{}, {60, 180, "hours", ""}, {{60, 180}}},
  };
  for (const Case& c : cases) {
    const LeaveSlot slots[] = {c.slot};
    EXPECT_EQ(leave_intervals_for_day(c.shifts, slots), c.expected) << c.slot.duration_kind << " " << c.slot.part;
  }
  // Slots keep their order and are not merged.
  const LeaveSlot both[] = {{600, 660, "hours", ""}, {0, 0, "half_day", ""}};
  const Shift days[] = {day};
  // The hourly slot comes first although it lies inside the half day's first span.
  EXPECT_EQ(leave_intervals_for_day(days, both), (Spans{{600, 660}, {540, 720}, {780, 840}}));
}

TEST(ShiftBoundaries, EverySegmentEdgeWithTheFlexOnTheLastEnd) {
  Shift flexible{"彈", {{540, 1080}}};
  flexible.flex = 30;
  EXPECT_EQ(shift_boundaries(flexible), (std::vector<std::int64_t>{540, 1110}));
  const Shift split{"分", {{480, 720}, {780, 1020}}};
  EXPECT_EQ(shift_boundaries(split), (std::vector<std::int64_t>{480, 720, 780, 1020}));
  // A day is 1440 minutes: 480 - 1440 = -960 for the day before, and 1110 + 1440 = 2550 for the
  // flexed end on the day after.
  EXPECT_EQ(shift_boundaries_shifted(split, -1), (std::vector<std::int64_t>{-960, -720, -660, -420}));
  EXPECT_EQ(shift_boundaries_shifted(flexible, 1), (std::vector<std::int64_t>{1980, 2550}));
}

}  // namespace
