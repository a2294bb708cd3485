/*
 * Steps through the person's pending and approved overtime for one work date, turns each pair of
 * times into minutes, and has align_span_to_window place it against the day's span. The same
 * day_span goes to each row, so the resulting windows share one axis.
 */
#include "attendance/requests/overtime_windows.h"

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/workbench/workbench_day.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::string_view kOvertimeWindowsSql =
    "SELECT o.start_time,o.end_time FROM attendance_overtime_requests o WHERE o.user_no=?1 AND o.work_date=?2 AND "
    "o.status IN ('pending','approved') AND {}";

}  // namespace

base::Outcome<std::vector<Span>> overtime_windows_of_day(db::Db& db, std::uint32_t user_no,
                                                         std::string_view work_date,
                                                         std::optional<Span> day_span) {
  // The identity predicate fills the {} once, on the first call; the person and date are bound on
  // each call.
  static const std::string sql = fmt::format(kOvertimeWindowsSql, people::current_identity_predicate("o"));
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no, work_date); !b) return db::refused(b.error());
  std::vector<Span> out;
  for (;;) {
    auto more = st->step();
    if (!more) return db::refused(more.error());
    if (!*more) return out;
    auto start_text = st->checked_text(0);
    if (!start_text) return db::refused(start_text.error());
    auto end_text = st->checked_text(1);
    if (!end_text) return db::refused(end_text.error());
    // A NULL or unreadable time only drops its own row, whereas a failed step or column read above
    // ends the call with a refusal and no partial list.
    const auto start = *start_text ? parse_hhmm_minutes(**start_text) : std::nullopt;
    const auto end = *end_text ? parse_hhmm_minutes(**end_text) : std::nullopt;
    if (!start || !end) continue;
    out.push_back(align_span_to_window(*start, *end, day_span));
  }
}

}  // namespace attendance
