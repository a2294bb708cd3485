#include "platform/clock.h"

#include <fmt/format.h>

namespace platform {

std::string local_rfc3339(WallTime now) {
  using namespace std::chrono;
  const LocalTime lt = to_local(now);
  const auto whole = floor<seconds>(now);
  const auto as_utc = sys_days{year{lt.year} / lt.month / lt.day} + hours{lt.hour} + minutes{lt.minute} + seconds{lt.second};
  const auto offset = duration_cast<minutes>(as_utc - whole).count();
  const long long nanos = duration_cast<nanoseconds>(now - whole).count();
  std::string fraction;
  if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
    while (fraction.size() > 4 && fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
  }
  const long long a = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour,
                     lt.minute, lt.second, fraction, offset < 0 ? '-' : '+', a / 60, a % 60);
}

}  // namespace platform
