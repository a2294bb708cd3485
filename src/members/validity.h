// How long a pass runs: the validity computed from a plan, today only, a number of hours, hours
// added to the current end, or a given end moment; the status words and the recycling rule; and
// the member profile's plan and exact end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace members {

// A naive local wall-clock time, as the database stores it.
using LocalDateTime = std::chrono::local_seconds;

struct Validity {
  base::Date start_date;
  base::Date end_date;                   // the last day of access, the card machines' expiry date
  std::optional<LocalDateTime> end_at;  // passes that end at a moment; stored as `valid_until`
};

struct ResolvedPlan {
  std::string id;
  std::string name;
  std::int64_t days = 1;
  std::int64_t group_id = 0;
  std::int64_t zone = 0;
};

enum class MemberStatus { active, expiring, expired, revoked };
std::string_view status_word(MemberStatus s);

// The current local time from the program's clock.
LocalDateTime local_now_datetime();
base::Date date_of(LocalDateTime t);
std::string datetime_text(LocalDateTime t);        // "%Y-%m-%d %H:%M:%S"
std::string datetime_minutes_text(LocalDateTime t);  // "%Y-%m-%d %H:%M"
std::optional<LocalDateTime> parse_datetime_text(std::string_view text);  // "%Y-%m-%d %H:%M:%S"
base::Date add_days(base::Date d, std::int64_t days);

// The hours a person typed: trimmed, every trailing h and H removed, the rest read as a decimal
// integer; unread when it is none.
base::Sent<std::int64_t> read_hours_text(std::string_view text);

// An end a person typed, trimmed, read both ways a pass may end: as a moment, "%Y-%m-%dT%H:%M"
// (a web page's date-time input) or "%Y-%m-%d %H:%M", and as a day, "%Y-%m-%d". `timed` when the
// text has a time part ("T" or ":"), which an end given as a day may not have.
struct SentEnd {
  bool blank = true;
  bool timed = false;
  std::optional<LocalDateTime> moment;
  std::optional<base::Date> day;
};
SentEnd read_end_text(std::string_view text);

struct ValidityRequest {
  std::string_view mode;
  base::Sent<std::int64_t> hours = std::unexpected(base::Unread{});
  std::optional<LocalDateTime> until;  // none when the end did not read as a moment
  std::int64_t plan_days = 1;
  std::int64_t plan_hours = 0;
  base::Date start;
  LocalDateTime now;
  std::optional<LocalDateTime> current_end;
};
base::Outcome<Validity> compute_validity(const ValidityRequest& r);

// 1 to 72, else "小時要在 1～72".
base::Outcome<std::int64_t> check_hours(const base::Sent<std::int64_t>& hours);
// 1 to 72 after trimming and dropping trailing h/H ("3", "3h", " 12H ").
base::Outcome<std::int64_t> parse_hours_text(std::string_view text);
// "%Y-%m-%d" with "/" read as "-".
std::optional<base::Date> parse_date_text(std::string_view text);

// The first active plan with this id; a plan without a door group opens all doors.
base::Outcome<ResolvedPlan> resolve_member_plan(db::Db& db, std::string_view plan_id);

MemberStatus member_status(std::int64_t access_mode, std::optional<base::Date> end_date, base::Date today);
bool member_recyclable(std::int64_t access_mode, std::optional<base::Date> end_date, base::Date today,
                       std::int64_t recycle_days);

// The plan the pass was last issued from; setting it again marks the issue time anew.
db::Status set_member_plan(db::Db& db, std::uint32_t user_no, std::string_view plan_id, std::string_view plan_name);
// The exact end (none clears it); clears `auto_revoked_at` so a new end can be revoked again.
db::Status set_member_valid_until(db::Db& db, std::uint32_t user_no, std::optional<LocalDateTime> end_at);

}  // namespace members
