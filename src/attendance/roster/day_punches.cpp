/*
 * Gathers the punches of an attendance day from the database and works out what the day shows from
 * them: its opening and closing punch and its overtime minutes. Recorded punches come from one
 * person's query or from a read for everybody that is cut up per position; both ways end in
 * with_corrections, which adds approved corrections, sorts, and settles the direction list. That
 * list runs index for index with the punches and steers both the first/last choice and the JSON.
 * The overtime functions place punches and windows on one minute axis and merge spans before
 * measuring, so that no minute counts twice.
 */
#include "attendance/roster/day_punches.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "base/parse.h"
#include "people/identity.h"

namespace attendance {
namespace {

// Carries an overtime end past midnight: 22:00 to 01:00 becomes 1320 to 1500.
constexpr std::int64_t kMinutesPerDay = 1440;

// The range of dates only repeats what the two dates say, so that the position's punches are
// sought by date instead of read through, all its years of them, for every day evaluated.
constexpr std::string_view kRecordedPunchColumns =
    "p.date,p.time,COALESCE(p.source,''),COALESCE((SELECT e.device_direction_snapshot FROM "
    "event_punch_links k JOIN access_events e ON e.id=k.event_id WHERE k.user_no=p.user_no AND k.date=p.date AND "
    "k.time=p.time AND e.device_direction_snapshot IN ('in','out') ORDER BY k.event_id LIMIT 1),CASE WHEN "
    "p.direction IN ('in','out') THEN p.direction ELSE '' END)";
// ?2 is the day, ?3 the next date and ?4 the cutoff. With a cutoff of 05:00, a punch at 05:00 on
// the day is left to the day before, 05:01 is taken, and 05:00 on the next date is still taken.
// Times compare as text, which orders them rightly only because they are zero-padded.
constexpr std::string_view kRecordedPunchDays =
    "p.date>=min(?2,?3) AND p.date<=max(?2,?3) AND ((p.date=?2 AND p.time>?4) OR (p.date=?3 AND p.time<=?4))";
// Everybody's: the positions walked in order and each one's punches sought as above, since the
// punches are kept by position and a read by date alone would go through all of them. ?1 is
// unused, so that the day's parameters keep their numbers.
const std::string& recorded_punches_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM punches p WHERE p.user_no=?1 AND {} ORDER BY p.date,p.time",
                                             kRecordedPunchColumns, kRecordedPunchDays);
  return sql;
}
const std::string& everybody_recorded_punches_sql() {
  // SQLite does not reorder the tables of a CROSS JOIN, so users stays the outer loop; with a
  // plain join the planner would be free to start from punches.
  static const std::string sql = fmt::format(
      "SELECT p.user_no,{} FROM users u CROSS JOIN punches p WHERE p.user_no=u.user_no AND {} "
      "ORDER BY p.user_no,p.date,p.time",
      kRecordedPunchColumns, kRecordedPunchDays);
  return sql;
}
// A correction must name the day as its work date and also fall inside the day's cutoff window.
// The text ends in an open AND, so it is no statement until corrections_sql adds the identity
// predicate.
constexpr std::string_view kCorrectionsSqlHead =
    "SELECT c.id,c.punch_date,c.punch_time,c.punch_kind FROM attendance_corrections c WHERE c.user_no=?1 AND "
    "c.work_date=?2 AND c.status='approved' AND ((c.punch_date=?2 AND c.punch_time>?4) OR (c.punch_date=?3 AND "
    "c.punch_time<=?4)) AND ";
constexpr std::string_view kApprovedOvertimeSqlHead =
    "SELECT o.id,o.start_time,o.end_time FROM attendance_overtime_requests o WHERE o.user_no=?1 AND o.work_date=?2 "
    "AND o.status='approved' AND ";

constexpr std::string_view kPunchKindIn = "上班卡";
constexpr std::string_view kPunchKindOut = "下班卡";

// The alias handed to the predicate has to be the one the head gives the table, as both end up in
// one WHERE clause.
const std::string& corrections_sql() {
  static const std::string sql = std::string(kCorrectionsSqlHead) + people::current_identity_predicate("c");
  return sql;
}

const std::string& approved_overtime_sql() {
  static const std::string sql = std::string(kApprovedOvertimeSqlHead) + people::current_identity_predicate("o");
  return sql;
}

// Stepping through sys_days carries month and year ends: 2024-02-28 gives 2024-02-29 and
// 2024-12-31 gives 2025-01-01. A date that does not read, or has no valid successor, gives an
// empty text.
std::string next_date_text(std::string_view d) {
  const auto date = base::parse_iso_date(d);
  if (!date) return {};
  const base::Date next{std::chrono::sys_days{*date} + std::chrono::days{1}};
  return next.ok() ? base::format_date(next) : std::string();
}


}  // namespace

base::Outcome<DayPunches> load_day_punches(db::Db& db, std::uint32_t user_no, std::string_view d,
                                           std::string_view d1, std::string_view cutoff,
                                           bool corrections_possible) {
  DayPunches out;
  {
    auto st = db.prepare_cached(recorded_punches_sql());
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(user_no, d, d1, cutoff); !b) return db::refused(b.error());
    for (;;) {
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      // The query turns missing sources and directions into empty texts, so the direction here is
      // "in", "out" or empty and can be tested with empty() later.
      out.punches.push_back(DayPunch{(*st)->text(0), (*st)->text(1), (*st)->text(2), (*st)->text(3), false});
    }
  }
  return with_corrections(db, user_no, d, d1, cutoff, std::move(out.punches), corrections_possible);
}

base::Outcome<RecordedDayPunches> load_everybody_recorded_punches(db::Db& db, std::string_view d,
                                                                  std::string_view d1, std::string_view cutoff) {
  RecordedDayPunches out;
  out.d = std::string(d);
  out.d1 = std::string(d1);
  std::unordered_map<std::string, std::uint32_t> places;
  // Gives each distinct text one index, shared by times, sources and directions. If the first
  // punch holds 08:00, a source and an empty direction, they take 0, 1 and 2, and a later punch at
  // 08:00 gets 0 again. The index is the size of `texts` before the push, so the map and the
  // vector must grow together.
  const auto place = [&](std::string text) {
    const auto [it, added] = places.try_emplace(std::move(text), static_cast<std::uint32_t>(out.texts.size()));
    if (added) out.texts.push_back(it->first);
    return it->second;
  };
  auto st = db.prepare_cached(everybody_recorded_punches_sql());
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(0, d, d1, cutoff); !b) return db::refused(b.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    // The statement keeps only punches on one of the two dates.
    out.punches.push_back({static_cast<std::uint32_t>((*st)->int64(0)), (*st)->text(1) != d, place((*st)->text(2)),
                           place((*st)->text(3)), place((*st)->text(4))});
  }
  // The statement orders by the stored number; the lookups go by the position's.
  std::stable_sort(out.punches.begin(), out.punches.end(),
                   [](const RecordedDayPunches::Punch& a, const RecordedDayPunches::Punch& b) {
                     // Only the position is compared, so the stable sort leaves one person's
                     // punches in the date and time order of the statement. recorded_punches_of
                     // needs this ascending order for its binary search.
                     return a.user_no < b.user_no;
                   });
  return out;
}

// Finds the start of the position's run by binary search and rebuilds full punches from the
// indexes until the position changes. A position without punches gives an empty list.
std::vector<DayPunch> recorded_punches_of(const RecordedDayPunches& everybody, std::uint32_t user_no) {
  auto it = std::lower_bound(everybody.punches.begin(), everybody.punches.end(), user_no,
                             [](const RecordedDayPunches::Punch& p, std::uint32_t u) { return p.user_no < u; });
  std::vector<DayPunch> out;
  for (; it != everybody.punches.end() && it->user_no == user_no; ++it)
    out.push_back(DayPunch{it->next_date ? everybody.d1 : everybody.d, everybody.texts[it->time],
                           everybody.texts[it->source], everybody.texts[it->direction], false});
  return out;
}

base::Outcome<DayPunches> with_corrections(db::Db& db, std::uint32_t user_no, std::string_view d,
                                           std::string_view d1, std::string_view cutoff,
                                           std::vector<DayPunch> recorded, bool corrections_possible) {
  DayPunches out;
  out.punches = std::move(recorded);
  // Settled before the corrections are added, because those carry a direction themselves and would
  // switch the mode. Take recorded punches at 08:00 and 17:00 without directions and an "out"
  // correction at 18:00: the day stays in first/last mode and runs from 08:00 to 18:00. In
  // direction mode it would have no opening punch.
  bool direction_mode = false;
  for (const DayPunch& p : out.punches) direction_mode |= !p.direction.empty();
  if (corrections_possible) {
    auto st = db.prepare_cached(corrections_sql());
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(user_no, d, d1, cutoff); !b) return db::refused(b.error());
    for (;;) {
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      // Any kind other than "in" is taken as an out-punch, in the source text as well as in the
      // direction.
      const bool in = (*st)->text(3) == "in";
      out.punches.push_back(DayPunch{(*st)->text(1), (*st)->text(2),
                                     fmt::format(kCorrectionSourceFormat, (*st)->int64(0), in ? kPunchKindIn : kPunchKindOut),
                                     in ? "in" : "out", true});
    }
  }
  // Recorded punches were put in first, so it is the stability of the sort that keeps them ahead
  // of a correction at the same minute.
  std::stable_sort(out.punches.begin(), out.punches.end(), [](const DayPunch& a, const DayPunch& b) {
    return a.date != b.date ? a.date < b.date : a.time < b.time;
  });
  out.directions.reserve(out.punches.size());
  // In first/last mode the corrections' own directions are blanked too, since
  // pick_first_last_punch goes into direction mode on a single non-empty entry.
  for (const DayPunch& p : out.punches) out.directions.push_back(direction_mode ? p.direction : std::string());
  return out;
}

FirstLast pick_first_last_punch(std::size_t count, const std::vector<std::string>& directions) {
  FirstLast r;
  r.direction_mode = std::any_of(directions.begin(), directions.end(), [](const std::string& s) { return !s.empty(); });
  if (!r.direction_mode) {
    // A single punch is both first and last, with index 0 for each. With no punches both flags
    // stay false and the indexes mean nothing.
    r.first_found = r.last_found = count > 0;
    r.last = count > 0 ? count - 1 : 0;
    return r;
  }
  // The two searches do not depend on each other: in, out, in, out gives 0 and 3, while out, in
  // gives last 0 and first 1, so the last punch can lie before the first. A side without a match
  // stays not found.
  for (std::size_t i = 0; i < directions.size(); ++i)
    if (directions[i] == "in") {
      r.first_found = true;
      r.first = i;
      break;
    }
  // The index is unsigned, so it is tested before being lowered; this reaches entry 0 and stops
  // without wrapping round, also for an empty list.
  for (std::size_t i = directions.size(); i-- > 0;)
    if (directions[i] == "out") {
      r.last_found = true;
      r.last = i;
      break;
    }
  return r;
}

std::string punch_time_text(bool found, std::size_t index, const std::vector<DayPunch>& punches) {
  if (!found || index >= punches.size()) return {};
  return punches[index].time;
}

// Writes the settled direction list, not each punch's own field, so a correction on a first/last
// day shows an empty direction. If the lists differ in length, the surplus of the longer one is
// dropped.
void write_punches(base::json::Writer& w, const std::vector<DayPunch>& punches,
                   const std::vector<std::string>& directions) {
  const std::size_t n = std::min(punches.size(), directions.size());
  for (std::size_t i = 0; i < n; ++i)
    w.open_object()
        .member("date", punches[i].date)
        .member("time", punches[i].time)
        .member("source", punches[i].source)
        .member("direction", directions[i])
        .close_object();
}

std::string punches_json(const std::vector<DayPunch>& punches, const std::vector<std::string>& directions) {
  std::string out;
  base::json::Writer w(out);
  write_punches(w, punches, directions);
  return out;
}

std::vector<Interval> union_intervals(std::vector<Interval> intervals) {
  // Empty and reversed spans must go before merging, or they could join neighbours or be kept as
  // spans of their own.
  std::erase_if(intervals, [](const Interval& i) { return i.first >= i.second; });
  std::sort(intervals.begin(), intervals.end());
  std::vector<Interval> out;
  for (const Interval& i : intervals) {
    // After sorting by start, only the last merged span can reach the next one. 60-120 and 120-180
    // become 60-180. The max keeps the longer end when one span lies inside another: 60-300
    // followed by 120-180 stays 60-300.
    if (!out.empty() && out.back().second >= i.first) out.back().second = std::max(out.back().second, i.second);
    else out.push_back(i);
  }
  return out;
}

base::Outcome<ApprovedOvertime> approved_overtime(db::Db& db, std::uint32_t user_no, std::string_view d) {
  auto st = db.prepare_cached(approved_overtime_sql());
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no, d); !b) return db::refused(b.error());
  ApprovedOvertime out;
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const auto start = parse_hhmm_minutes((*st)->text(1));
    const auto end = parse_hhmm_minutes((*st)->text(2));
    // Equal times have to be caught here, because the line that builds the window would otherwise
    // make a full 1440 minutes of them.
    if (!start || !end || *start == *end) {
      out.unusable_ids.push_back((*st)->int64(0));
      continue;
    }
    // Windows are kept as approved, unsorted and possibly overlapping; whoever measures them has
    // to merge them first.
    out.windows.emplace_back(*start, *end > *start ? *end : *end + kMinutesPerDay);
  }
  return out;
}

// Two requests for 18:00-20:00 and 19:00-21:00 give 180 minutes, not 240.
std::int64_t approved_overtime_minutes(const ApprovedOvertime& overtime) {
  std::int64_t total = 0;
  for (const Interval& i : union_intervals(overtime.windows)) total += i.second - i.first;
  return total;
}

// Passes on the minutes only; a caller that has to report unusable requests needs
// approved_overtime itself.
base::Outcome<std::int64_t> approved_overtime_minutes(db::Db& db, std::uint32_t user_no,
                                                      std::string_view d) {
  auto overtime = approved_overtime(db, user_no, d);
  if (!overtime) return std::unexpected(overtime.error());
  return approved_overtime_minutes(*overtime);
}

// For punches at 08:00, 12:00, 13:00 and 20:00 the worked spans are 480-720 and 780-1200. A window
// of 18:00-21:00 is 1080-1260 and meets only the second span, which gives 120 minutes.
std::int64_t overtime_overlap_minutes(std::string_view d, std::string_view d1, const std::vector<DayPunch>& punches,
                                      const ApprovedOvertime& overtime) {
  if (punches.size() < 2 || punches.size() % 2 != 0) return 0;
  std::vector<std::int64_t> positions;
  positions.reserve(punches.size());
  for (const DayPunch& p : punches) {
    const auto at = timeline_minute(d, d1, p.date, p.time);
    // Leaving out one unplaceable punch would shift every later pair, turning breaks into work, so
    // the whole figure is given up instead.
    if (!at) return 0;
    positions.push_back(*at);
  }
  std::sort(positions.begin(), positions.end());
  std::vector<Interval> worked;
  for (std::size_t i = 0; i + 1 < positions.size(); i += 2) worked.emplace_back(positions[i], positions[i + 1]);
  // Two punches in the same minute make an empty span, which is dropped here; the list can
  // therefore be empty even though there were punches.
  worked = union_intervals(std::move(worked));
  if (worked.empty()) return 0;
  std::int64_t total = 0;
  for (const Interval& w : union_intervals(overtime.windows))
    for (const Interval& span : worked) {
      // Zero or less means the spans touch or lie apart. Both lists are already merged, so the
      // overlaps can be added without counting a minute twice.
      const std::int64_t overlap = std::min(w.second, span.second) - std::max(w.first, span.first);
      if (overlap > 0) total += overlap;
    }
  return total;
}

base::Outcome<std::int64_t> overtime_overlap_minutes(db::Db& db, std::uint32_t user_no,
                                                     std::string_view d,
                                                     const std::vector<DayPunch>& punches) {
  // The same test as in the overload above, made first so that a day that must give 0 costs no
  // query.
  if (punches.size() < 2 || punches.size() % 2 != 0) return 0;
  auto overtime = approved_overtime(db, user_no, d);
  if (!overtime) return std::unexpected(overtime.error());
  return overtime_overlap_minutes(d, next_date_text(d), punches, *overtime);
}

}  // namespace attendance
