/*
 * Checks saved times of day and picks those now due, working in seconds within a single day; the
 * year test reads the host's local clock.
 */
#include "scheduler/scheduler.h"

namespace scheduler {

bool is_valid_hhmm(std::string_view t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u})
    if (t[i] < '0' || t[i] > '9') return false;
  const int hour = (t[0] - '0') * 10 + (t[1] - '0');
  const int minute = (t[3] - '0') * 10 + (t[4] - '0');
  return hour <= 23 && minute <= 59;
}

bool host_clock_plausible() { return platform::local_now().year >= kLowestPlausibleYear; }

std::vector<std::string> due_clock_slots(const std::vector<std::string>& times, const platform::LocalTime& at) {
  constexpr int kWindowMinutes = 10;
  const int now_seconds = at.hour * 3600 + at.minute * 60 + at.second;
  const char now_text[] = {static_cast<char>('0' + at.hour / 10), static_cast<char>('0' + at.hour % 10), ':',
                           static_cast<char>('0' + at.minute / 10), static_cast<char>('0' + at.minute % 10)};
  const std::string_view now_hhmm(now_text, sizeof now_text);
  std::vector<std::string> due;
  for (const std::string& t : times) {
    // Validation comes first because the digit arithmetic below relies on the shape. The text
    // comparison also drops a slot only seconds ahead: at 08:00:30, slot 08:01 would give -30 / 60
    // = 0 and look due.
    if (!is_valid_hhmm(t) || t > now_hhmm) continue;
    const int slot_seconds = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60;
    // Division truncates: slot 08:00 is due at 08:09:59 (9) but not at 08:10:00 (10).
    const int minutes = (now_seconds - slot_seconds) / 60;
    if (minutes >= 0 && minutes < kWindowMinutes) due.push_back(t);
  }
  return due;
}

}  // namespace scheduler
