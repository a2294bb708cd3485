// The one clock of the program. Every module asks it for the time, so tests can stand at any
// instant (01:59:59 before a slot, the last second of a month) without touching the host clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// Current wall-clock time (jumps when the host clock is set).
WallTime wall_now();

// Monotonic time for time-outs and pauses; never faked.
std::chrono::steady_clock::time_point steady_now();

// Host local calendar time of an instant, and back.
struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday
};
LocalTime to_local(WallTime t);
WallTime from_local(const LocalTime& lt);
LocalTime local_now();
// The instant that a local calendar time names: the earlier one where the clocks were set back,
// none where they jumped over it or where the fields name no real date and time.
std::optional<WallTime> from_local_exact(const LocalTime& lt);

// The instant as local RFC 3339 text with its numeric offset, never "Z": seconds always, a
// fraction only when not zero, in the fewest of 3, 6 or 9 digits that show it exactly
// ("2025-03-05T09:00:00.120+08:00").
std::string local_rfc3339(WallTime t);

// A stored local time "%Y-%m-%d %H:%M:%S" (blanks around it ignored) as local RFC 3339 text
// without a fraction ("2024-05-01T08:00:00+08:00"); none when it does not read or does not exist.
std::optional<std::string> local_text_to_rfc3339(std::string_view text);

// Tests replace the wall clock; an empty function restores the host clock.
void set_wall_clock_for_tests(std::function<WallTime()> source);

}  // namespace platform
