/*
 * Saves weekly rosters, assigns them to people for a period and deletes such assignments. Each
 * operation refuses unreadable form fields before it opens an immediate transaction, then tests
 * the stored state and writes inside it, and commits only as its last step, so a refusal on the
 * way commits nothing. Two rules protect attendance history: a roster whose assignment has started
 * keeps its name and shifts, and an assignment that touches a closed month can be neither added
 * nor deleted. Database failures and refused input both come back as refusals, with different
 * kinds and texts.
 */
#include "attendance/roster/rosters.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "people/people_texts.h"
#include "timezones/dates.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_records.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr int kWeekdays = 7;
constexpr std::size_t kMaxNameChars = 40;

constexpr std::string_view kWeekFieldsText = "請使用完整的每週班表欄位（work_0 至 work_6）";
constexpr std::string_view kBadWorkShiftText = "工作日班別無效";
constexpr std::string_view kBadHolidayShiftText = "假日班別無效";
constexpr std::string_view kNoWorkdayText = "週班表至少需設定一個上班日班別";
constexpr std::string_view kRosterNameText = "班表名稱請輸入 1～40 個字";
constexpr std::string_view kWorkShiftMissingText = "工作日班別不存在，請重新整理後再選";
constexpr std::string_view kBadHolidayModeText = "假日安排無效";
constexpr std::string_view kBadOffKindText = "不上班日的類別無效";
constexpr std::string_view kHolidayShiftUnsetText = "假日班別尚未選擇";
constexpr std::string_view kHolidayShiftMissingText = "假日班別不存在，請重新整理後再選";
constexpr std::string_view kRosterInUseText =
    "此週班表已有生效中的指派，為保留考勤歷史請複製為新班表，再從未來日期指派";
constexpr std::string_view kRosterNotFoundText = "找不到要修改的班表";
constexpr std::string_view kChooseRosterText = "請選擇週班表";
using people::kBadUserNoText;
constexpr std::string_view kEndBeforeStartText = "結束日期不可早於生效日期";
constexpr std::string_view kNoSuchRosterText = "請先選擇有效班表";
constexpr std::string_view kNoPeopleText = "請至少勾選一位人員";
constexpr std::string_view kClosedMonthText = "指派期間包含已月結月份，請先重開後再調整班表指派";
constexpr std::string_view kNoPositionText = "找不到人員位置 #{}";
constexpr std::string_view kOverlapText = "{}（位置 #{}）在這段期間已有班表指派；請先調整原指派的結束日";
constexpr std::string_view kUnnamedPerson = "人員";
constexpr std::string_view kBadAssignmentIdText = "指派編號無效";
constexpr std::string_view kAssignmentNotFoundText = "找不到班表指派";
constexpr std::string_view kAssignmentClosedText = "這筆指派涵蓋已月結月份，請先重開該月後再刪除";

// An assignment counts from its first day on, and one that has already ended still counts, because
// past days are evaluated from the roster too. A roster with only future assignments is not yet in
// use and may be changed freely.
constexpr std::string_view kRosterInUseSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_assignments WHERE roster_id=?1 AND starts_on<=?2)";
constexpr std::string_view kInsertRosterSql = "INSERT INTO attendance_rosters(name) VALUES(?1)";
constexpr std::string_view kRenameRosterSql = "UPDATE attendance_rosters SET name=?1 WHERE id=?2";
constexpr std::string_view kDeleteDaysSql = "DELETE FROM attendance_roster_days WHERE roster_id=?1";
constexpr std::string_view kInsertDaySql =
    "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id,off_kind) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
// An in-use roster may still be told which of its days off is the 例假 and which the 休息日: that
// changes no shift, so no attendance already evaluated, only the day type the planning checks read.
constexpr std::string_view kSameWeekSql =
    "SELECT COUNT(*) FROM attendance_roster_days d JOIN attendance_rosters r ON r.id=d.roster_id WHERE d.roster_id=?1 "
    "AND r.name=?2 AND d.weekday=?3 AND d.workday_shift_id IS ?4 AND d.holiday_mode=?5 AND d.holiday_shift_id IS ?6";
// Kept apart from the week comparison so that a changed off kind can be told from a changed shift:
// the first is allowed on a roster in use, the second is not.
constexpr std::string_view kSameOffKindSql =
    "SELECT COUNT(*) FROM attendance_roster_days WHERE roster_id=?1 AND weekday=?2 AND off_kind=?3";
constexpr std::string_view kSetOffKindSql =
    "UPDATE attendance_roster_days SET off_kind=?3 WHERE roster_id=?1 AND weekday=?2";
constexpr std::string_view kRosterExistsSql = "SELECT EXISTS(SELECT 1 FROM attendance_rosters WHERE id=?1)";
// Compares whole months as YYYY-MM text, which sorts like dates. A period from 2024-03-15 to
// 2024-05-02 touches closed months 2024-03 to 2024-05, even though it covers March and May only in
// part. A null end leaves the period open, so any closed month from the start month on matches.
constexpr std::string_view kClosedInPeriodSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE status='closed' AND month>=substr(?1,1,7) AND "
    "(?2 IS NULL OR month<=substr(?2,1,7)))";
// Both ends are inclusive and a null end means without end. An assignment ending 2024-03-31
// overlaps a new one starting that day, but not one starting 2024-04-01.
constexpr std::string_view kOverlapSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_assignments WHERE person_id=?1 AND (ends_on IS NULL OR ends_on>=?2) AND "
    "(?3 IS NULL OR starts_on<=?3))";
constexpr std::string_view kPersonNameSql = "SELECT COALESCE(name,'') FROM users WHERE user_no=?1";
constexpr std::string_view kInsertAssignmentSql =
    "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kAssignmentSql = "SELECT starts_on,ends_on FROM attendance_assignments WHERE id=?1";
constexpr std::string_view kDeleteAssignmentSql = "DELETE FROM attendance_assignments WHERE id=?1";


// One weekday of the form after its fields have been read, in the shape the day table stores. The
// shift ids in it have not been looked up yet; that happens inside the transaction.
struct WeekdayEntry {
  // None makes the weekday a day off; at least one of the seven must have a shift.
  std::optional<std::int64_t> workday_shift;
  // "same", "rest" or "shift"; only "shift" needs holiday_shift to be set.
  std::string holiday_mode;
  std::optional<std::int64_t> holiday_shift;
  std::string off_kind;  // only on a day without a shift
};

// Separates two kinds of nothing: a value that could not be read is refused with the caller's
// text, while a readable blank passes through as no shift.
base::Outcome<std::optional<std::int64_t>> optional_shift(const base::Sent<std::optional<std::int64_t>>& sent,
                                                          std::string_view refusal) {
  if (!sent) return base::refuse(base::RefusalKind::invalid_input, refusal);
  return *sent;
}

// Reads an EXISTS or COUNT answer as yes or no. No value counts as no, and a database error is
// passed on rather than taken for either.
db::Result<bool> flag(db::Result<std::optional<std::int64_t>> r) {
  if (!r) return std::unexpected(r.error());
  return r->value_or(0) != 0;
}

// A failed lookup and a missing shift give different refusals, so the user is told to pick another
// shift only when the shift is really gone.
base::Outcome<void> check_shift(db::Db& db, std::int64_t shift_id, std::string_view refusal) {
  auto found = ensure_shift_exists(db, shift_id);
  if (!found) return db::refused(found.error());
  if (!*found) return base::refuse(base::RefusalKind::invalid_input, refusal);
  return {};
}

// Used both when assigning and when deleting, so the two follow the same rule. An absent ends_on
// must arrive as none, not as an empty string: the query treats only null as open-ended.
db::Result<bool> period_touches_closed_month(db::Db& db, std::string_view starts_on,
                                             const std::optional<std::string>& ends_on) {
  return flag(db.query_int(kClosedInPeriodSql, starts_on, ends_on));
}

}  // namespace

// Creates a roster when the form has no id, otherwise changes that one. The form is first reduced
// to seven weekday entries, then checked against the stored shifts. A roster in use takes a
// separate path that can change only the off kinds; the others get their name and all seven days
// rewritten.
base::Outcome<SavedRoster> save_roster(db::Db& db, const RosterForm& form) {
  const std::optional<std::int64_t>& id = form.id;
  bool any_work_field = false;
  for (const RosterDayForm& day : form.days) any_work_field |= day.work.has_value();
  if (!any_work_field) return base::refuse(base::RefusalKind::invalid_input, kWeekFieldsText);

  std::array<WeekdayEntry, kWeekdays> week;
  bool any_workday = false;
  for (int d = 0; d < kWeekdays; ++d) {
    const RosterDayForm& typed = form.days[d];
    // A day whose field was not sent has no workday shift.
    auto work = optional_shift(typed.work.value_or(base::Sent<std::optional<std::int64_t>>{}), kBadWorkShiftText);
    if (!work) return std::unexpected(work.error());
    auto holiday = optional_shift(typed.holiday, kBadHolidayShiftText);
    if (!holiday) return std::unexpected(holiday.error());
    const std::optional<std::string>& mode = typed.holiday_mode;
    const std::string_view off = typed.off;
    if (!off.empty() && off != kDayRegularOff && off != kDayRestDay) return base::refuse(base::RefusalKind::invalid_input, kBadOffKindText);
    // A holiday mode that was not sent becomes "same". The off kind is dropped on a day that has a
    // shift, so a leftover choice in the form is neither stored nor seen as a change later.
    week[d] = WeekdayEntry{*work, mode ? *mode : std::string("same"), *holiday,
                           work->has_value() ? std::string() : std::string(off)};
    any_workday |= work->has_value();
  }
  if (!any_workday) return base::refuse(base::RefusalKind::invalid_input, kNoWorkdayText);
  // The trimmed name is the one measured, compared and stored, so a name of blanks counts 0
  // characters and is refused, and added outer blanks do not count as a rename of a roster in use.
  const std::string_view name = base::trim_space(form.name);
  const std::size_t name_chars = base::char_count(name);
  if (name_chars == 0 || name_chars > kMaxNameChars) return base::refuse(base::RefusalKind::invalid_input, kRosterNameText);

  // The shift checks, the in-use test and the writes share one write transaction: a shift
  // deleted or an assignment started meanwhile cannot slip between test and write.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  for (const WeekdayEntry& day : week) {
    if (day.workday_shift)
      if (auto ok = check_shift(db, *day.workday_shift, kWorkShiftMissingText); !ok) return std::unexpected(ok.error());
    // These two modes use no holiday shift, so none is demanded or looked up.
    if (day.holiday_mode == "same" || day.holiday_mode == "rest") continue;
    if (day.holiday_mode != "shift") return base::refuse(base::RefusalKind::invalid_input, kBadHolidayModeText);
    if (!day.holiday_shift) return base::refuse(base::RefusalKind::invalid_input, kHolidayShiftUnsetText);
    if (auto ok = check_shift(db, *day.holiday_shift, kHolidayShiftMissingText); !ok)
      return std::unexpected(ok.error());
  }
  std::int64_t roster_id = 0;
  if (id) {
    auto used = flag(db.query_int(kRosterInUseSql, *id, today_text()));
    if (!used) return db::refused(used.error());
    if (*used) {
      bool new_off_kind = false;
      // All seven days are compared before anything is written. The query also matches the name
      // and compares shifts with IS, so two days without a shift are equal; with = a null would
      // never match and each day off would look changed. One difference refuses the whole save.
      for (int d = 0; d < kWeekdays; ++d) {
        auto same = flag(db.query_int(kSameWeekSql, *id, name, d, week[d].workday_shift, week[d].holiday_mode,
                                      week[d].holiday_shift));
        if (!same) return db::refused(same.error());
        if (!*same) return base::refuse(base::RefusalKind::conflict, kRosterInUseText);
        auto same_off = flag(db.query_int(kSameOffKindSql, *id, d, week[d].off_kind));
        if (!same_off) return db::refused(same_off.error());
        new_off_kind |= !*same_off;
      }
      // Nothing differs, so the save succeeds without a write or a commit, and the false in the
      // result sets it apart from a save that changed something.
      if (!new_off_kind) return SavedRoster{*id, false};
      for (int d = 0; d < kWeekdays; ++d)
        if (auto r = db.run(kSetOffKindSql, *id, d, week[d].off_kind); !r) return db::refused(r.error());
      if (auto c = tx->commit(); !c) return db::refused(c.error());
      return SavedRoster{*id};
    }
    auto changed = db.run(kRenameRosterSql, name, *id);
    if (!changed) return db::refused(changed.error());
    // SQLite counts matched rows, even when the new name equals the old one, so 0 means that no
    // roster has this id. Testing it here keeps day rows from being written for a roster that does
    // not exist.
    if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kRosterNotFoundText);
    roster_id = *id;
  } else {
    if (auto r = db.run(kInsertRosterSql, name); !r) return db::refused(r.error());
    roster_id = db.last_insert_rowid();
  }
  // The days are replaced as a whole: a new roster has none to delete, and an existing one would
  // otherwise end up with old and new rows for the same weekday.
  if (auto r = db.run(kDeleteDaysSql, roster_id); !r) return db::refused(r.error());
  for (int d = 0; d < kWeekdays; ++d)
    if (auto r = db.run(kInsertDaySql, roster_id, d, week[d].workday_shift, week[d].holiday_mode, week[d].holiday_shift,
                        week[d].off_kind);
        !r)
      return db::refused(r.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return SavedRoster{roster_id};
}

// Gives every listed person the same roster and period, all or none: the commit comes after the
// last insert, so a refusal for the third person also leaves the first two unassigned. Returns the
// number of positions assigned.
base::Outcome<std::size_t> assign_roster(db::Db& db, const AssignmentForm& form) {
  const std::optional<std::int64_t>& roster_id = form.roster_id;
  if (!roster_id) return base::refuse(base::RefusalKind::invalid_input, kChooseRosterText);
  const auto& user_nos = form.user_nos;
  if (!user_nos) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  const auto& start = form.starts_on;
  if (!start) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  const std::string starts_on = base::format_date(*start);
  std::optional<std::string> ends_on;
  // The end has three states: unreadable is refused here, blank leaves ends_on empty for an
  // open-ended assignment, and a date must not precede the start. An end equal to the start is
  // accepted and gives a one-day assignment.
  if (!form.ends_on) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  if (const std::optional<base::Date>& end = *form.ends_on) {
    if (std::chrono::sys_days{*end} < std::chrono::sys_days{*start}) return base::refuse(base::RefusalKind::invalid_input, kEndBeforeStartText);
    ends_on = base::format_date(*end);
  }

  // The closed-month and overlap tests and the inserts in one write transaction: two consoles
  // assigning the same person at once get one assignment and one refusal, never two.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto roster = flag(db.query_int(kRosterExistsSql, *roster_id));
  if (!roster) return db::refused(roster.error());
  if (!*roster) return base::refuse(base::RefusalKind::not_found, kNoSuchRosterText);
  if (user_nos->empty()) return base::refuse(base::RefusalKind::invalid_input, kNoPeopleText);
  auto closed = period_touches_closed_month(db, starts_on, ends_on);
  if (!closed) return db::refused(closed.error());
  if (*closed) return base::refuse(base::RefusalKind::conflict, kClosedMonthText);

  for (std::uint32_t user_no : *user_nos) {
    // The assignment is stored under the person now holding the position, not under the position
    // number, so the overlap test covers that person's assignments wherever they were made.
    auto person = people::require_current_person_id(db, user_no);
    if (!person) return base::refuse(base::RefusalKind::not_found, fmt::format(kNoPositionText, user_no));
    // Sees the rows inserted earlier in this loop as well, so a person listed twice is refused as
    // overlapping on the second turn.
    auto overlap = flag(db.query_int(kOverlapSql, *person, starts_on, ends_on));
    if (!overlap) return db::refused(overlap.error());
    if (*overlap) {
      auto name = db.query_text(kPersonNameSql, user_no);
      if (!name) return db::refused(name.error());
      // A missing row and an empty name both fall back to the generic word; the name is
      // dereferenced only once it is known to be there.
      const std::string shown = name->value_or("").empty() ? std::string(kUnnamedPerson) : **name;
      return base::refuse(base::RefusalKind::conflict, fmt::format(kOverlapText, shown, user_no));
    }
    if (auto r = db.run(kInsertAssignmentSql, *person, *roster_id, starts_on, ends_on); !r) return db::refused(r.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return user_nos->size();
}

// Removes one assignment unless its period touches a closed month. An open-ended assignment
// reaches into all later months, so a single closed month at or after its start month is enough to
// refuse.
base::Outcome<void> delete_roster_assignment(db::Db& db, std::optional<std::int64_t> id) {
  if (!id) return base::refuse(base::RefusalKind::invalid_input, kBadAssignmentIdText);
  // The write lock is taken before the assignment and the closed months are read, so no other
  // connection can close a month between that test and the delete.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto rows = db.query_rows(kAssignmentSql, *id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kAssignmentNotFoundText);
  const db::Row& row = rows->front();
  std::optional<std::string> ends_on;
  // A null end has to stay none. Passed on as an empty string it would sort before every month,
  // and the test would find no closed month for an open-ended assignment.
  if (!row[1].is_null()) ends_on = row[1].s;
  auto closed = period_touches_closed_month(db, row[0].s, ends_on);
  if (!closed) return db::refused(closed.error());
  if (*closed) return base::refuse(base::RefusalKind::conflict, kAssignmentClosedText);
  auto removed = db.run(kDeleteAssignmentSql, *id);
  if (!removed) return db::refused(removed.error());
  if (*removed == 0) return base::refuse(base::RefusalKind::not_found, kAssignmentNotFoundText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace attendance
