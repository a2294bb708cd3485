#include "platform/clock.h"

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"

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

std::optional<std::string> local_text_to_rfc3339(std::string_view text) {
  const std::string_view t = base::trim_ascii(text);
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto date = base::parse_ymd(t.substr(0, space));
  if (!date) return std::nullopt;
  // "%H:%M:%S": three fields of one or two digits.
  int fields[3] = {};
  std::string_view rest = t.substr(space + 1);
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? rest.find(':') : rest.size();
    if (end == std::string_view::npos || end == 0 || end > 2) return std::nullopt;
    const auto n = base::parse_u8(rest.substr(0, end));
    if (!n || rest.front() == '+') return std::nullopt;
    fields[i] = *n;
    rest.remove_prefix(i < 2 ? end + 1 : end);
  }
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
  LocalTime lt;
  lt.year = static_cast<int>(date->year());
  lt.month = static_cast<int>(static_cast<unsigned>(date->month()));
  lt.day = static_cast<int>(static_cast<unsigned>(date->day()));
  lt.hour = fields[0];
  lt.minute = fields[1];
  lt.second = fields[2];
  const auto at = from_local_exact(lt);
  if (!at) return std::nullopt;
  return local_rfc3339(*at);
}

}  // namespace platform
