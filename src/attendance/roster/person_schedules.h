// Person schedules: one person's own day (rest, or a named shift) on a future date, above the
// roster and the company date exceptions. They refine a roster assignment and never stand in for
// one, so every person and date written must have a roster. Each operation is all or nothing and
// leaves one audit row of its own, written by the signed-in account `actor`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "timezones/dates.h"

namespace attendance {

inline constexpr std::string_view kMonthSavedText = "已儲存整月 {} 天個人排班";
inline constexpr std::string_view kMonthCopiedText = "已複製上月排班：{} 個日期安排";
inline constexpr std::string_view kBatchSavedText = "已為 {} 位人員儲存個人月排班";
inline constexpr std::string_view kPersonDayRemovedText = "個人月排班已移除；該日改回週班表／共用日期例外";

// The months and dates below are read ("YYYY-MM", "YYYY-MM-DD"), the entry lists as typed; a number
// is none when it was not one.
struct PersonMonthForm {
  std::optional<std::uint32_t> user_no;
  timezones::SentMonth month;
  std::string entries;  // a JSON array of {date, kind, shift_id, name}
};

// Replaces the schedule of every day of one future month for one person; gives the number of
// days.
base::Outcome<std::size_t> save_person_month_schedule(db::Db& db, const PersonMonthForm& form,
                                                      std::int64_t actor);

struct MonthCopyForm {
  std::optional<std::vector<std::uint32_t>> user_nos;
  timezones::SentMonth source_month, target_month;
};

// Copies, day number by day number, the effective schedule of the source month into the later
// future target month for the people; gives the number of rows written.
base::Outcome<std::size_t> copy_schedule_month(db::Db& db, const MonthCopyForm& form, std::int64_t actor);

struct PersonDayBatchForm {
  base::Sent<base::Date> date;
  std::string entries;  // a JSON array of {user_no, kind, shift_id, name}
};

// Sets one future date for 1 to 200 people; gives the number of people.
base::Outcome<std::size_t> save_person_schedule(db::Db& db, const PersonDayBatchForm& form,
                                                std::int64_t actor);

struct PersonDayForm {
  std::optional<std::uint32_t> user_no;
  base::Sent<base::Date> date;
};

// Removes the schedule of one person on a future date.
base::Outcome<void> delete_person_schedule(db::Db& db, const PersonDayForm& form, std::int64_t actor);

// Whether the position's person counts as active staff.
db::Result<bool> is_active_staff(db::Db& db, std::uint32_t user_no);

}  // namespace attendance
