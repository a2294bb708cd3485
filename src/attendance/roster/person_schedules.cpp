/*
 * Writes and deletes the personal schedule days that are set for single people, in three ways of
 * saving: a whole month for one person, one month copied to a later one for many, and one date for
 * many. Each operation first checks the form, then opens a transaction, checks people, shifts and
 * rosters against the database, writes the rows and the audit entry, and commits last. The first
 * failed check refuses the whole request, so nothing is saved in part. Only dates after today are
 * accepted, which keeps past attendance as it was.
 */
#include "attendance/roster/person_schedules.h"

#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "attendance/roster/shift_catalogue.h"
#include "people/people_texts.h"
#include "timezones/calendar_days.h"
#include "attendance/day_schedule.h"
#include "timezones/dates.h"
#include "attendance/shifts.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"

namespace attendance {
namespace {

// Measured on the note as sent, before the spaces around it are trimmed for storing.
constexpr std::size_t kMaxNoteChars = 60;
// The limit on people for both the month copy and the one-day batch.
constexpr std::size_t kMaxPeople = 200;
// The largest value a 32-bit position holds; batch_entry tests against it before narrowing.
constexpr std::uint64_t kMaxUserNo = 4294967295ULL;

using people::kBadUserNoText;
constexpr std::string_view kBadMonthEntriesText = "月排班資料格式無效：{}";
constexpr std::string_view kBadBatchEntriesText = "排班人員資料格式無效：{}";
constexpr std::string_view kNotAnArrayText = "需要 JSON 陣列";
constexpr std::string_view kBadEntryDateText = "日期無效";
constexpr std::string_view kBadEntryKindText = "排班類型無效";
constexpr std::string_view kMonthStartedText = "只能編輯尚未開始的未來月份，避免改寫考勤歷史";
constexpr std::string_view kMonthDayCountText = "整月排班需包含 {} 的全部 {} 天";
constexpr std::string_view kNotActiveMonthText = "找不到在職人員；未儲存任何排班";
constexpr std::string_view kMonthDateText = "月排班日期重複或超出指定月份，未儲存任何排班";
constexpr std::string_view kMonthKindText = "{} 的安排與班別不一致";
constexpr std::string_view kNoteTooLongText = "排班備註最多 60 個字";
constexpr std::string_view kMonthShiftMissingText = "{} 指定的班別不存在，未儲存任何排班";
constexpr std::string_view kMonthNoRosterText = "人員 #{} 在 {} 尚未指派週班表，未儲存任何排班";
constexpr std::string_view kMonthMissingDayText = "月排班缺少 {}，未儲存任何排班";
constexpr std::string_view kCopyOrderText = "複製目標月份必須晚於來源月份";
constexpr std::string_view kCopyStartedText = "只能複製到尚未開始的未來月份，避免改寫考勤歷史";
constexpr std::string_view kCopyPeopleText = "請選擇 1～200 位人員，再執行複製";
constexpr std::string_view kCopyDuplicateText = "人員清單有重複項目，請重新選取";
constexpr std::string_view kCopyNotActiveText = "人員 #{} 不是在職人員，未複製任何資料";
constexpr std::string_view kCopyTargetRosterText = "人員 #{} 在目標月份 {} 尚未指派完整週班表，未複製任何資料";
constexpr std::string_view kCopySourceRosterText = "人員 #{} 在來源月份 {} 第 {} 日沒有週班表，無法完整複製";
constexpr std::string_view kCopiedNameText = "複製自 {}";
constexpr std::string_view kBatchPastText = "已生效或過去的個人排班不可修改，避免改寫考勤歷史";
constexpr std::string_view kBatchPeopleText = "請選擇 1～200 位人員，再一次套用單日排班";
constexpr std::string_view kBatchDuplicateText = "人員 #{} 重複，請重新整理選取名單";
constexpr std::string_view kBatchKindText = "個人排班類型與班別設定不一致";
constexpr std::string_view kBatchShiftMissingText = "人員 #{} 指定的班別不存在，請重新整理";
constexpr std::string_view kBatchNotActiveText = "人員 #{} 不是在職人員，未套用任何變更";
constexpr std::string_view kBatchNoRosterText = "人員 #{} 在這天沒有生效中的週班表，請先指派週班表";
constexpr std::string_view kDeletePastText = "已生效或過去的個人排班不可刪除，避免改寫考勤歷史";
constexpr std::string_view kDeleteNotFoundText = "找不到這筆個人排班";

constexpr std::string_view kMonthAuditAction = "attendance_person_schedule_save_month";
constexpr std::string_view kMonthAuditTarget = "month={};user_no={};days={}";
constexpr std::string_view kCopyAuditAction = "attendance_person_schedule_copy_month";
constexpr std::string_view kCopyAuditTarget = "source={};target={};people={};days_per_person={}";
constexpr std::string_view kBatchAuditAction = "attendance_person_schedule_batch";
constexpr std::string_view kBatchAuditTarget = "date={};people={};kind={}";
constexpr std::string_view kDeleteAuditAction = "attendance_person_schedule_delete";
constexpr std::string_view kDeleteAuditTarget = "user_no={};date={}";

// People waiting to leave still count as active here. EXISTS gives one row with 0 or 1, also for
// an unknown position.
constexpr std::string_view kActiveStaffSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
    "person_kind='staff')";
// Both ends are included. The dates are ISO texts, whose text order is their date order.
constexpr std::string_view kClearRangeSql =
    "DELETE FROM attendance_person_calendar WHERE user_no=?1 AND date>=?2 AND date<=?3";
// A plain insert, for use after kClearRangeSql has emptied the month; it does not replace a row
// that is already there.
constexpr std::string_view kInsertSql =
    "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name,created_by) VALUES(?1,?2,?3,?4,?5,?6)";
// An existing row for the person and date is overwritten together with its author and creation
// time, so those tell of the latest save and not of the first.
constexpr std::string_view kUpsertSql =
    "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name,created_by) VALUES(?1,?2,?3,?4,?5,?6) "
    "ON CONFLICT(user_no,date) DO UPDATE SET kind=excluded.kind,shift_id=excluded.shift_id,name=excluded.name,"
    "created_by=excluded.created_by,created_at=datetime('now','localtime')";
constexpr std::string_view kDeleteSql = "DELETE FROM attendance_person_calendar WHERE user_no=?1 AND date=?2";


// One element of either form as read, with only the JSON types checked. Whether kind and shift
// agree, whether the shift exists and how long the note is are checked later by the save
// functions.
struct Entry {
  std::uint32_t user_no = 0;  // batch entries only
  std::string date;           // month entries only
  std::string kind;
  std::optional<std::int64_t> shift_id;
  std::string name;
};

// `shift_id`: absent or null is none; anything but a 64-bit JSON integer is refused.
base::Outcome<std::optional<std::int64_t>> entry_shift(const base::json::Value& element) {
  const base::json::Value* v = element.find("shift_id");
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  auto n = v->as_int64();
  if (!n) return base::refuse(base::RefusalKind::invalid_input, kBadShiftIdText);
  return std::optional<std::int64_t>{*n};
}

// A missing note, or one that is not a string, counts as empty and is not refused, unlike date and
// kind.
std::string entry_name(const base::json::Value& element) {
  const base::json::Value* v = element.find("name");
  return v && v->is_string() ? v->text : std::string();
}

// Only presence and type are checked, so an empty or unknown text passes here and has to be caught
// by the caller.
base::Outcome<std::string> required_text(const base::json::Value& element, std::string_view member,
                                         std::string_view refusal) {
  const base::json::Value* v = element.find(member);
  if (!v || !v->is_string()) return base::refuse(base::RefusalKind::invalid_input, refusal);
  return v->text;
}

// The `entries` field as a JSON array, or the parser's own message.
base::Outcome<base::json::Array> entries_array(std::string_view entries) {
  auto doc = base::json::parse(entries);
  if (!doc) return base::refuse(base::RefusalKind::invalid_input, doc.error());
  if (doc->kind != base::json::Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, kNotAnArrayText);
  return std::move(doc->array);
}

base::Outcome<Entry> month_entry(const base::json::Value& element) {
  auto date = required_text(element, "date", kBadEntryDateText);
  if (!date) return std::unexpected(date.error());
  auto kind = required_text(element, "kind", kBadEntryKindText);
  if (!kind) return std::unexpected(kind.error());
  auto shift = entry_shift(element);
  if (!shift) return std::unexpected(shift.error());
  return Entry{0, std::move(*date), std::move(*kind), *shift, entry_name(element)};
}

base::Outcome<Entry> batch_entry(const base::json::Value& element) {
  const base::json::Value* v = element.find("user_no");
  // A missing number and one that is not an unsigned integer both end as nullopt and share one
  // refusal with numbers that are too large. Without the range test the cast below would turn
  // 4294967297 into position 1.
  const auto user_no = v ? v->as_uint64() : std::nullopt;
  if (!user_no || *user_no > kMaxUserNo) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  auto kind = required_text(element, "kind", kBadEntryKindText);
  if (!kind) return std::unexpected(kind.error());
  auto shift = entry_shift(element);
  if (!shift) return std::unexpected(shift.error());
  return Entry{static_cast<std::uint32_t>(*user_no), {}, std::move(*kind), *shift, entry_name(element)};
}

// Takes the reader for one element, month_entry or batch_entry, and stops at the first element it
// refuses. The order of the entries is kept.
template <class Read>
base::Outcome<std::vector<Entry>> read_entries(const base::json::Array& elements, Read read) {
  std::vector<Entry> out;
  out.reserve(elements.size());
  for (const base::json::Value& element : elements) {
    auto entry = read(element);
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

// A shift exactly for kind "shift", none for "rest".
bool kind_matches_shift(const Entry& e) {
  // This is also the only test of the kind itself: required_text lets any string through, and one
  // that is neither "shift" nor "rest" fails here with or without a shift.
  return (e.kind == "shift" && e.shift_id) || (e.kind == "rest" && !e.shift_id);
}

// No row and a null value both read as false; a database error stays an error.
db::Result<bool> flag(db::Result<std::optional<std::int64_t>> r) {
  if (!r) return std::unexpected(r.error());
  return r->value_or(0) != 0;
}

// Asks for one date only, so a caller that covers a span has to ask for each of its days.
db::Result<bool> has_roster(db::Db& db, std::uint32_t user_no, std::string_view date) {
  auto roster = roster_of_person(db, user_no, date);
  if (!roster) return std::unexpected(roster.error());
  return roster->has_value();
}

base::Date plus_days(base::Date d, int days) { return base::Date{std::chrono::sys_days{d} + std::chrono::days{days}}; }

int days_of(const timezones::MonthRange& m) {
  // Both ends belong to the month, hence the added one: from the 1st to the 30th is a difference
  // of 29 and a count of 30.
  return static_cast<int>((std::chrono::sys_days{m.last} - std::chrono::sys_days{m.first}).count()) + 1;
}

// A month may be written once its first day lies after today.
bool month_in_future(const timezones::MonthRange& m) { return timezones::is_future_date(base::format_date(m.first)); }

// Called before the commit, so that the entry and the rows it tells of are kept together; if it
// cannot be written, the caller returns without committing.
base::Outcome<void> audit(db::Db& db, std::int64_t actor, std::string_view action, const std::string& target,
                          auth::AuditWord outcome) {
  if (auto a = auth::write_audit(db, actor, action, target, outcome); !a) return db::refused(a.error());
  return {};
}

// A row of the month copy, held back until everybody has been checked. `kind` is a view and owns
// no text: it is given the literals "shift" and "rest", and a temporary string would leave it
// dangling.
struct PlannedRow {
  std::uint32_t user_no;
  std::string date;
  std::string_view kind;
  std::optional<std::int64_t> shift_id;
};

}  // namespace

db::Result<bool> is_active_staff(db::Db& db, std::uint32_t user_no) {
  return flag(db.query_int(kActiveStaffSql, user_no));
}

// The entries must cover each day of the month exactly once, in any order, because the whole month
// is replaced. Returns the number of days written.
base::Outcome<std::size_t> save_person_month_schedule(db::Db& db, const PersonMonthForm& form,
                                                      std::int64_t actor) {
  const std::optional<std::uint32_t>& user_no = form.user_no;
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  auto elements = entries_array(form.entries);
  if (!elements) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadMonthEntriesText, elements.error().text));
  auto entries = read_entries(*elements, month_entry);
  if (!entries) return std::unexpected(entries.error());
  const auto& month = form.month;
  if (!month) return base::refuse(base::RefusalKind::invalid_input, month.error());
  const std::string month_text = timezones::month_text(*month);
  // A month that has begun is refused as a whole, even for its days still to come, since the save
  // clears from the first day on.
  if (!month_in_future(*month)) return base::refuse(base::RefusalKind::conflict, kMonthStartedText);
  const int days = days_of(*month);
  // The count is compared before the transaction opens, so a form of the wrong size never takes
  // the write lock.
  if (entries->size() != static_cast<std::size_t>(days))
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMonthDayCountText, month_text, days));

  // An immediate transaction takes SQLite's write lock at the start. No other connection can then
  // change staff, shifts or rosters between the checks below and the writes that rely on them.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto active = is_active_staff(db, *user_no);
  if (!active) return db::refused(active.error());
  if (!*active) return base::refuse(base::RefusalKind::not_found, kNotActiveMonthText);
  std::set<std::string> seen;
  for (const Entry& e : *entries) {
    auto date = timezones::parse_attendance_date(e.date);
    if (!date) return base::refuse(base::RefusalKind::invalid_input, date.error());
    const auto day = std::chrono::sys_days{*date};
    // insert reports false for a text already in the set, so the one condition refuses days
    // outside the month as well as repeats.
    if (day < std::chrono::sys_days{month->first} || day > std::chrono::sys_days{month->last} ||
        !seen.insert(e.date).second)
      return base::refuse(base::RefusalKind::invalid_input, kMonthDateText);
    if (!kind_matches_shift(e)) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMonthKindText, e.date));
    if (base::char_count(e.name) > kMaxNoteChars) return base::refuse(base::RefusalKind::invalid_input, kNoteTooLongText);
    if (e.shift_id) {
      auto exists = ensure_shift_exists(db, *e.shift_id);
      if (!exists) return db::refused(exists.error());
      if (!*exists) return base::refuse(base::RefusalKind::not_found, fmt::format(kMonthShiftMissingText, e.date));
    }
    // Asked for each date of the month, since a roster found for one day says nothing about the
    // next.
    auto roster = has_roster(db, *user_no, e.date);
    if (!roster) return db::refused(roster.error());
    if (!*roster) return base::refuse(base::RefusalKind::not_found, fmt::format(kMonthNoRosterText, *user_no, e.date));
  }
  // `seen` holds the dates as they were sent, while the lookup uses the form format_date writes.
  // The count, the range and the repeats are checked by now, so a day is missing here only when
  // its text was spelt in another way.
  for (int d = 0; d < days; ++d) {
    const std::string date = base::format_date(plus_days(month->first, d));
    if (!seen.contains(date)) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kMonthMissingDayText, date));
  }

  const std::string first = base::format_date(month->first), last = base::format_date(month->last);
  // Old rows must go before the new ones are inserted, as kInsertSql cannot replace them. Every
  // check has passed by this point, so only a database error can still stop the save.
  if (auto r = db.run(kClearRangeSql, *user_no, first, last); !r) return db::refused(r.error());
  for (const Entry& e : *entries)
    if (auto r = db.run(kInsertSql, *user_no, e.date, e.kind, e.shift_id, base::trim_space(e.name), actor); !r)
      return db::refused(r.error());
  if (auto a = audit(db, actor, kMonthAuditAction,
                     fmt::format(kMonthAuditTarget, month_text, *user_no, entries->size()), auth::AuditWord::saved);
      !a)
    return std::unexpected(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return entries->size();
}

// Copies what each source day comes to, not the stored personal rows: a day that
// resolve_day_schedule settles without any personal row still becomes an explicit one in the
// target month. Days are matched by their number in the month and not by weekday.
base::Outcome<std::size_t> copy_schedule_month(db::Db& db, const MonthCopyForm& form, std::int64_t actor) {
  const auto& user_nos = form.user_nos;
  if (!user_nos) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  const auto& source = form.source_month;
  if (!source) return base::refuse(base::RefusalKind::invalid_input, source.error());
  const auto& target = form.target_month;
  if (!target) return base::refuse(base::RefusalKind::invalid_input, target.error());
  const std::string source_text = timezones::month_text(*source), target_text = timezones::month_text(*target);
  // The target must be strictly later, so a month cannot be copied onto itself, and clearing the
  // target never touches the source.
  if (!(target_text > source_text)) return base::refuse(base::RefusalKind::invalid_input, kCopyOrderText);
  if (!month_in_future(*target)) return base::refuse(base::RefusalKind::conflict, kCopyStartedText);
  if (user_nos->empty() || user_nos->size() > kMaxPeople) return base::refuse(base::RefusalKind::invalid_input, kCopyPeopleText);
  // A set drops repeats, so a smaller size shows there were some: 5, 7, 5 leaves two of three. A
  // repeated person would be planned twice and inserted twice for the same dates.
  if (std::set<std::uint32_t>(user_nos->begin(), user_nos->end()).size() != user_nos->size())
    return base::refuse(base::RefusalKind::invalid_input, kCopyDuplicateText);

  const int target_days = days_of(*target);
  // The shorter month sets the number of days. From a month of 31 days to one of 30, the 31st is
  // not copied; from 28 to 31, the last three target days get no row.
  const int copied_days = std::min(days_of(*source), target_days);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // All rows are planned before the first delete, so a refusal for the last person comes before
  // anything has been changed for the first.
  std::vector<PlannedRow> planned;
  planned.reserve(user_nos->size() * static_cast<std::size_t>(copied_days));
  for (std::uint32_t user_no : *user_nos) {
    auto active = is_active_staff(db, user_no);
    if (!active) return db::refused(active.error());
    if (!*active) return base::refuse(base::RefusalKind::not_found, fmt::format(kCopyNotActiveText, user_no));
    // Goes over all target days and not just the copied ones, because the days beyond the end of a
    // shorter source month need a roster too.
    for (int d = 0; d < target_days; ++d) {
      auto roster = has_roster(db, user_no, base::format_date(plus_days(target->first, d)));
      if (!roster) return db::refused(roster.error());
      if (!*roster) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kCopyTargetRosterText, user_no, target_text));
    }
    for (int d = 0; d < copied_days; ++d) {
      const base::Date source_day = plus_days(source->first, d);
      auto roster = roster_of_person(db, user_no, base::format_date(source_day));
      if (!roster) return db::refused(roster.error());
      // `d` counts from 0, so the message adds one to name the day of the month.
      if (!*roster) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kCopySourceRosterText, user_no, source_text, d + 1));
      auto day = resolve_day_schedule(db, user_no, **roster, source_day);
      if (!day) return db::refused(day.error());
      // A day without a shift is stored as "rest", which keeps the same pairing of kind and shift
      // that kind_matches_shift asks of typed entries.
      planned.push_back(PlannedRow{user_no, base::format_date(plus_days(target->first, d)),
                                   day->shift_id ? "shift" : "rest", day->shift_id});
    }
  }
  // The whole target month is cleared, including days that get no copied row, so personal rows set
  // there earlier are gone after the copy.
  const std::string first = base::format_date(target->first), last = base::format_date(target->last);
  for (std::uint32_t user_no : *user_nos)
    if (auto r = db.run(kClearRangeSql, user_no, first, last); !r) return db::refused(r.error());
  const std::string name = fmt::format(kCopiedNameText, source_text);
  // The cached statement matters here: 200 people with 31 days each are 6200 inserts of the same
  // text.
  for (const PlannedRow& row : planned)
    if (auto r = db.run_cached(kInsertSql, row.user_no, row.date, row.kind, row.shift_id, name, actor); !r)
      return db::refused(r.error());
  if (auto a = audit(db, actor, kCopyAuditAction,
                     fmt::format(kCopyAuditTarget, source_text, target_text, user_nos->size(), copied_days),
                     auth::AuditWord::saved);
      !a)
    return std::unexpected(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  // Counts rows and not people: three people with 28 copied days give 84.
  return planned.size();
}

// Sets one date for up to 200 people, each with a kind, shift and note of their own. The entries
// are read before the date is looked at, so a form with both wrong is refused for its entries.
base::Outcome<std::size_t> save_person_schedule(db::Db& db, const PersonDayBatchForm& form,
                                                std::int64_t actor) {
  auto elements = entries_array(form.entries);
  if (!elements) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadBatchEntriesText, elements.error().text));
  auto entries = read_entries(*elements, batch_entry);
  if (!entries) return std::unexpected(entries.error());
  if (!form.date) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  const std::string date = base::format_date(*form.date);
  if (!timezones::is_future_date(date)) return base::refuse(base::RefusalKind::conflict, kBatchPastText);
  if (entries->empty() || entries->size() > kMaxPeople) return base::refuse(base::RefusalKind::invalid_input, kBatchPeopleText);

  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  std::set<std::uint32_t> seen;
  for (const Entry& e : *entries) {
    // The upsert would quietly let the later of two entries for one person win, so a repeat is
    // refused instead.
    if (!seen.insert(e.user_no).second) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBatchDuplicateText, e.user_no));
    if (!kind_matches_shift(e)) return base::refuse(base::RefusalKind::invalid_input, kBatchKindText);
    if (base::char_count(e.name) > kMaxNoteChars) return base::refuse(base::RefusalKind::invalid_input, kNoteTooLongText);
    if (e.shift_id) {
      auto exists = ensure_shift_exists(db, *e.shift_id);
      if (!exists) return db::refused(exists.error());
      if (!*exists) return base::refuse(base::RefusalKind::not_found, fmt::format(kBatchShiftMissingText, e.user_no));
    }
    auto active = is_active_staff(db, e.user_no);
    if (!active) return db::refused(active.error());
    if (!*active) return base::refuse(base::RefusalKind::not_found, fmt::format(kBatchNotActiveText, e.user_no));
    auto roster = has_roster(db, e.user_no, date);
    if (!roster) return db::refused(roster.error());
    if (!*roster) return base::refuse(base::RefusalKind::not_found, fmt::format(kBatchNoRosterText, e.user_no));
  }
  // Starts only after every entry has passed. A person who already has a row for the date gets it
  // replaced, and rows of other dates or other people are not touched.
  for (const Entry& e : *entries)
    if (auto r = db.run(kUpsertSql, e.user_no, date, e.kind, e.shift_id, base::trim_space(e.name), actor); !r)
      return db::refused(r.error());
  // front() relies on the earlier refusal of an empty list.
  if (auto a =
          audit(db, actor, kBatchAuditAction,
                fmt::format(kBatchAuditTarget, date, entries->size(), entries->front().kind), auth::AuditWord::saved);
      !a)
    return std::unexpected(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return entries->size();
}

// Removes one person's row for one future date. Unlike the saves, it does not ask for active staff
// or a roster, so a row left for somebody no longer active can still be deleted.
base::Outcome<void> delete_person_schedule(db::Db& db, const PersonDayForm& form, std::int64_t actor) {
  const std::optional<std::uint32_t>& user_no = form.user_no;
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, kBadUserNoText);
  if (!form.date) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  const std::string date = base::format_date(*form.date);
  if (!timezones::is_future_date(date)) return base::refuse(base::RefusalKind::conflict, kDeletePastText);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto removed = db.run(kDeleteSql, *user_no, date);
  if (!removed) return db::refused(removed.error());
  // The number of deleted rows tells whether there was one. Without it the request is refused
  // before the audit, so no entry speaks of a deletion that did not happen.
  if (*removed == 0) return base::refuse(base::RefusalKind::not_found, kDeleteNotFoundText);
  if (auto a = audit(db, actor, kDeleteAuditAction, fmt::format(kDeleteAuditTarget, *user_no, date),
                     auth::AuditWord::deleted);
      !a)
    return std::unexpected(a.error());
  // The deletion and its audit entry take effect here; each return above leaves the transaction
  // uncommitted.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace attendance
