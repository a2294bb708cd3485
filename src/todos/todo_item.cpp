/*
 * Holds the conversions around a to-do item: its JSON form, the scope and domains derived from a
 * session, and the reading and writing of times. Time text is tried first as RFC 3339 with a zone,
 * then as plain date and time taken as UTC; both paths share the same fixed-position date and
 * fraction parsers. The parsers return nullopt for malformed input instead of guessing. The JSON
 * form doubles as the fingerprint by which a dismissal is recognized.
 */
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "auth/route_permissions.h"
#include "base/parse.h"
#include "base/strings.h"
#include "todos/todos.h"

namespace todos {

namespace {

using base::json::Value;

constexpr std::string_view kUtcSuffix = " UTC";

bool digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` digits at `pos`.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  // The bounds test comes first, so callers may pass a position past the end of the text and get
  // nullopt.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD?HH:MM:SS" at the start of `s` (the separator checked by the caller).
std::optional<std::chrono::sys_seconds> date_and_time(std::string_view s) {
  using namespace std::chrono;
  // The length test must precede the indexing. Text after the 19th character is left for the
  // caller to judge.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto y = digits_at(s, 0, 4), mo = digits_at(s, 5, 2), d = digits_at(s, 8, 2);
  auto h = digits_at(s, 11, 2), mi = digits_at(s, 14, 2), se = digits_at(s, 17, 2);
  // A leap second written as 60 is refused along with other out-of-range parts.
  if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Catches days the calendar lacks, such as 2023-02-29, which pass the digit checks.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se};
}

// An optional ".digits" at `pos`; moves `pos` past it.
std::optional<std::chrono::nanoseconds> fraction_at(std::string_view s, std::size_t& pos) {
  // Without a dot the result is zero and `pos` stays put, so a missing fraction is not an error; a
  // dot with no digit after it is.
  std::chrono::nanoseconds f{0};
  if (pos >= s.size() || s[pos] != '.') return f;
  std::size_t i = pos + 1;
  // The first digit counts tenths of a second in nanoseconds, so ".123" gives 123,000,000. After
  // nine digits the scale reaches 0, and further digits are consumed without adding anything.
  std::int64_t scale = 100'000'000;
  while (i < s.size() && digit(s[i])) {
    f += std::chrono::nanoseconds{(s[i] - '0') * scale};
    scale /= 10;
    ++i;
  }
  if (i == pos + 1) return std::nullopt;
  pos = i;
  return f;
}

std::optional<platform::WallTime> rfc3339(std::string_view s) {
  // Nineteen characters of date and time plus at least one for the zone.
  if (s.size() < 20) return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto base_time = date_and_time(s);
  if (!base_time) return std::nullopt;
  std::size_t pos = 19;
  auto frac = fraction_at(s, pos);
  if (!frac || pos >= s.size()) return std::nullopt;
  std::chrono::minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits_at(s, pos + 1, 2), om = digits_at(s, pos + 4, 2);
    // The size test stands before s[pos + 3] so that the colon is read only inside the text.
    if (!oh || !om || s.size() < pos + 6 || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = std::chrono::minutes{*oh * 60 + *om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time minus its offset is UTC: 08:30:00+08:00 becomes 00:30:00. A negative offset is
  // therefore added.
  return platform::WallTime{std::chrono::duration_cast<platform::WallClock::duration>(
      base_time->time_since_epoch() + *frac - offset)};
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction; stored probe times carry milliseconds.
std::optional<platform::WallTime> plain_utc(std::string s) {
  for (char& c : s)
    if (c == 'T') c = ' ';
  if (s.size() < 19 || s[10] != ' ') return std::nullopt;
  auto base_time = date_and_time(s);
  if (!base_time) return std::nullopt;
  std::size_t pos = 19;
  auto frac = fraction_at(s, pos);
  if (!frac || pos != s.size()) return std::nullopt;
  return platform::WallTime{
      std::chrono::duration_cast<platform::WallClock::duration>(base_time->time_since_epoch() + *frac)};
}

}  // namespace

Value todo_value(const Todo& t) {
  // Dismissals store this text and compare it whole, so adding or renaming a member here makes
  // stored ones stop matching, and their warnings return.
  return base::json::ordered({{"key", t.key},
                              {"kind", t.kind},
                              {"domain", t.domain},
                              {"state", t.state},
                              {"title", t.title},
                              {"subject", t.subject},
                              {"reason", t.reason},
                              {"route", t.route},
                              {"meta", t.meta},
                              {"signature", t.signature},
                              {"snoozable", t.snoozable},
                              {"target", t.target}});
}

std::string todo_to_json(const Todo& item) { return base::json::dump(todo_value(item)); }

TodoScope todo_scope(const auth::AccountSession& s) {
  return TodoScope{s.user_no,
                   s.id,
                   auth::has_permission(s.permissions, "access"),
                   auth::has_permission(s.permissions, "system"),
                   auth::has_permission(s.permissions, "attendance"),
                   s.is_manager};
}

// Other groups have no entry here, so stored decisions of other domains are neither applied nor
// cleared by list_todos.
std::vector<std::string> todo_domains(bool access, bool system) {
  std::vector<std::string> out;
  if (access) out.emplace_back(kDomainAccess);
  if (system) out.emplace_back(kDomainSystem);
  return out;
}

std::optional<platform::WallTime> parse_todo_time(std::string_view text) {
  std::string_view s = base::trim_ascii(text);
  while (s.ends_with(kUtcSuffix)) s.remove_suffix(kUtcSuffix.size());
  // Trims again for blanks that stood before the removed suffix.
  s = base::trim_ascii(s);
  // A bare 19-character time fails in rfc3339 for want of a zone and falls through to the UTC
  // reading below.
  if (s.size() >= 19)
    if (auto t = rfc3339(s)) return t;
  return plain_utc(std::string(s));
}

// Truncates toward zero, so 1.9 seconds counts as 1; the result is negative when `then` lies more
// than a second after `now`.
std::int64_t todo_age_seconds(platform::WallTime now, platform::WallTime then) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

std::string utc_rfc3339(platform::WallTime t) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, which keeps the time of day non-negative before 1970:
  // half a second before the epoch prints as 1969-12-31T23:59:59Z.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace todos
