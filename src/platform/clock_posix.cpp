#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace platform {
namespace {
std::mutex source_mutex;
std::function<WallTime()> source;  // empty: the host clock
}  // namespace

WallTime wall_now() {
  std::lock_guard lock(source_mutex);
  return source ? source() : WallClock::now();
}

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

void set_wall_clock_for_tests(std::function<WallTime()> fn) {
  std::lock_guard lock(source_mutex);
  source = std::move(fn);
}

LocalTime to_local(WallTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

WallTime from_local(const LocalTime& lt) {
  std::tm tm{};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  tm.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&tm));
}

std::optional<WallTime> from_local_exact(const LocalTime& lt) {
  std::optional<WallTime> earliest;
  // Asking once as standard and once as summer time finds both instants of a doubled hour; a
  // guess that names another wall time (a skipped hour, 30 February) reads back different.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = lt.year - 1900;
    tm.tm_mon = lt.month - 1;
    tm.tm_mday = lt.day;
    tm.tm_hour = lt.hour;
    tm.tm_min = lt.minute;
    tm.tm_sec = lt.second;
    tm.tm_isdst = dst;
    const std::time_t tt = std::mktime(&tm);
    std::tm back{};
    if (!localtime_r(&tt, &back)) continue;
    if (back.tm_year + 1900 != lt.year || back.tm_mon + 1 != lt.month || back.tm_mday != lt.day ||
        back.tm_hour != lt.hour || back.tm_min != lt.minute || back.tm_sec != lt.second)
      continue;
    const WallTime at = WallClock::from_time_t(tt);
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

LocalTime local_now() { return to_local(wall_now()); }

}  // namespace platform
