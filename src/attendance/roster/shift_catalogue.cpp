/*
 * Creates, changes and deletes shifts together with their segments. A save reads the segments
 * first, then opens a write transaction in which it checks the other fields, tests an existing
 * shift for use in history, writes the shift row and replaces its segments. Start, end and break
 * times are kept as minutes of the day, but segments as offsets from the shift's start, so that
 * overnight shifts compare in plain order. Each refusal or error after the transaction has begun
 * returns before the commit.
 */
#include "attendance/roster/shift_catalogue.h"

#include <optional>
#include <utility>
#include <vector>

#include "attendance/day_values.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/device_register.h"

namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
// Counted in characters, not bytes, after the surrounding space has been trimmed.
constexpr std::size_t kMaxNameChars = 40;
constexpr std::int64_t kMaxGrace = 180;
// A shift worked in one piece has no segments at all and uses the break fields instead, so a
// single segment is refused.
constexpr std::size_t kMinSegments = 2;
constexpr std::size_t kMaxSegments = 4;

constexpr std::string_view kBadStartText = "上班時間格式無效";
constexpr std::string_view kBadEndText = "下班時間格式無效";
constexpr std::string_view kSegmentCountText = "多段班請設定 2～4 段；單段班請留空並使用休息時段欄位";
constexpr std::string_view kSegmentFormatText = "多段班格式請使用 HH:MM-HH:MM，以分號分隔各段";
constexpr std::string_view kSegmentStartText = "多段班開始時間格式無效";
constexpr std::string_view kSegmentEndText = "多段班結束時間格式無效";
constexpr std::string_view kFirstSegmentText = "第一段開始時間須等於班別上班時間";
constexpr std::string_view kSegmentOrderText = "多段班時間須依序排列，且不可重疊或超出班別起訖";
constexpr std::string_view kLastSegmentText = "最後一段結束時間須等於班別下班時間";
constexpr std::string_view kSegmentsWithBreakText = "多段班請清除單一休息區間欄位；休息時間由各段間隔表示";
constexpr std::string_view kNameText = "班別名稱請輸入 1～40 個字";
constexpr std::string_view kSameTimesText = "上下班時間不可相同；跨夜班請將結束時間設為隔日時間";
constexpr std::string_view kBadBreakStartText = "休息開始時間格式無效";
constexpr std::string_view kBadBreakEndText = "休息結束時間格式無效";
constexpr std::string_view kBreakOutsideText = "休息時段必須落在上下班時間之內";
constexpr std::string_view kBreakHalfText = "休息開始與結束時間請一起填寫，或都留空";
constexpr std::string_view kGraceRangeText = "遲到與早退寬限請設定 0～180 分鐘";
constexpr std::string_view kInUseText =
    "此班別已用於生效中的班表或過去日期，為保留考勤歷史請新增班別，再從未來日期套用";
constexpr std::string_view kNotFoundForUpdateText = "找不到要修改的班別";
constexpr std::string_view kReferencedText = "此班別仍用於班表或例外日，請先移除引用";
constexpr std::string_view kNotFoundText = "找不到班別";

// Used for history: a roster of an assignment that has started, or a dated use up to today.
constexpr std::string_view kInUseSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_roster_days d JOIN attendance_assignments a ON a.roster_id=d.roster_id "
    "WHERE (d.workday_shift_id=?1 OR d.holiday_shift_id=?1) AND a.starts_on<=?2) "
    "OR EXISTS(SELECT 1 FROM attendance_calendar WHERE shift_id=?1 AND date<=?2) "
    "OR EXISTS(SELECT 1 FROM attendance_person_calendar WHERE shift_id=?1 AND date<=?2)";
// Takes no date, unlike kInUseSql: a shift used only by a future exception can still be changed
// but not deleted.
constexpr std::string_view kReferencedSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_roster_days WHERE workday_shift_id=?1 OR holiday_shift_id=?1) "
    "OR EXISTS(SELECT 1 FROM attendance_calendar WHERE shift_id=?1) "
    "OR EXISTS(SELECT 1 FROM attendance_person_calendar WHERE shift_id=?1)";
constexpr std::string_view kUpdateSql =
    "UPDATE attendance_shifts SET name=?1,start_minute=?2,end_minute=?3,break_start_minute=?4,break_end_minute=?5,"
    "late_grace=?6,early_grace=?7 WHERE id=?8";
constexpr std::string_view kInsertSql =
    "INSERT INTO attendance_shifts(name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,"
    "early_grace) VALUES(?1,?2,?3,?4,?5,?6,?7)";
constexpr std::string_view kDeleteSegmentsSql = "DELETE FROM attendance_shift_segments WHERE shift_id=?1";
constexpr std::string_view kInsertSegmentSql =
    "INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kDeleteShiftSql = "DELETE FROM attendance_shifts WHERE id=?1";

using Segments = std::vector<std::pair<std::int64_t, std::int64_t>>;


// The remainder of a negative number is negative in C++, hence the added day. For a shift from
// 22:00 (1320), 02:00 (120) gives -1200 and then 240, four hours into the shift.
std::int64_t wrap_day(std::int64_t minutes) { return (minutes % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay; }

// The shift's length: the next day's end when the end lies before the start, a whole day when
// they are equal (refused later).
std::int64_t shift_length(std::int64_t start, std::int64_t end) {
  // From 22:00 to 06:00 this is 360 - 1320 = -960, which becomes 480 minutes.
  const std::int64_t d = end - start;
  return d > 0 ? d : d + kMinutesPerDay;
}

// The caller supplies the refusal text, so the same check can speak of the start or the end.
base::Outcome<std::int64_t> read_time(const base::Sent<std::int64_t>& minutes, std::string_view refusal) {
  if (!minutes) return base::refuse(base::RefusalKind::invalid_input, refusal);
  return *minutes;
}

// Offsets from the shift's start of "HH:MM-HH:MM;…", checked to tile the shift in order.
base::Outcome<Segments> read_segments(const ShiftForm& form) {
  // When segments are sent, an unreadable start or end is refused here, before save_shift reaches
  // its own checks of the same fields.
  auto start = read_time(form.start, kBadStartText);
  if (!start) return std::unexpected(start.error());
  auto end = read_time(form.end, kBadEndText);
  if (!end) return std::unexpected(end.error());
  const std::int64_t length = shift_length(*start, *end);

  const std::vector<SentSegment>& pieces = form.segments;
  if (pieces.size() < kMinSegments || pieces.size() > kMaxSegments) return base::refuse(base::RefusalKind::invalid_input, kSegmentCountText);
  // For 09:00 to 18:00, the pieces 09:00-12:00 and 13:00-18:00 become (0,180) and (240,540); the
  // gap between them is the break.
  Segments out;
  std::int64_t previous_end = 0;
  for (const SentSegment& piece : pieces) {
    if (!piece.dashed) return base::refuse(base::RefusalKind::invalid_input, kSegmentFormatText);
    const auto& left = piece.start;
    if (!left) return base::refuse(base::RefusalKind::invalid_input, kSegmentStartText);
    const auto& right = piece.end;
    if (!right) return base::refuse(base::RefusalKind::invalid_input, kSegmentEndText);
    const std::int64_t s = wrap_day(*left - *start);
    std::int64_t e = wrap_day(*right - *start);
    // A piece that ends at or before its own start is pushed a day on and so fails the length test
    // below: in a shift from 09:00 to 18:00, 13:00-12:00 gives 240 and 180, then 1620, which is
    // above 540.
    if (e <= s) e += kMinutesPerDay;
    if (out.empty() && s != 0) return base::refuse(base::RefusalKind::invalid_input, kFirstSegmentText);
    // A piece may begin exactly where the previous one ended; only an earlier start counts as an
    // overlap.
    if (s < previous_end || e > length) return base::refuse(base::RefusalKind::invalid_input, kSegmentOrderText);
    out.emplace_back(s, e);
    previous_end = e;
  }
  // `out` cannot be empty here, since at least two pieces were required and each was either added
  // or refused.
  if (out.back().second != length) return base::refuse(base::RefusalKind::invalid_input, kLastSegmentText);
  // Goes by `typed` and not by the minutes read, so a break field counts here even if its text
  // could not be read.
  if (form.break_start.typed || form.break_end.typed)
    return base::refuse(base::RefusalKind::invalid_input, kSegmentsWithBreakText);
  return out;
}

// Either both times or neither; read_break refuses a half-filled pair. The values are minutes of
// the day, not offsets.
struct Break {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

base::Outcome<Break> read_break(const ShiftForm& form, std::int64_t start, std::int64_t length) {
  const auto& from = form.break_start.minutes;
  const auto& to = form.break_end.minutes;
  // Each field has three states: unreadable, blank or a time. Only a field that was read can count
  // as blank.
  const bool from_blank = from && !*from, to_blank = to && !*to;
  if (from_blank && to_blank) return Break{};
  // Comes before the tests for unreadable text, so one blank and one unreadable field are reported
  // as half filled.
  if (from_blank || to_blank) return base::refuse(base::RefusalKind::invalid_input, kBreakHalfText);
  if (!from) return base::refuse(base::RefusalKind::invalid_input, kBadBreakStartText);
  if (!to) return base::refuse(base::RefusalKind::invalid_input, kBadBreakEndText);
  // Both fields are known to hold a time from here on.
  const std::optional<std::int64_t>& b = *from;
  const std::optional<std::int64_t>& e = *to;
  const std::int64_t offset = wrap_day(*b - start);
  const std::int64_t duration = wrap_day(*e - *b);
  // The break must leave work on both sides. In a shift from 22:00 to 06:00 (480), 02:00 to 02:30
  // gives offset 240 and duration 30, and 270 is below 480. A reversed break, 02:30 to 02:00,
  // wraps to 1410 minutes and is refused.
  if (offset == 0 || duration == 0 || offset + duration >= length) return base::refuse(base::RefusalKind::invalid_input, kBreakOutsideText);
  return Break{*b, *e};
}

// An empty `today` means that the statement has only the id to bind, as with kReferencedSql;
// kInUseSql needs both values.
db::Result<bool> exists(db::Db& db, std::string_view sql, std::int64_t id, std::string_view today = {}) {
  auto found = today.empty() ? db.query_int(sql, id) : db.query_int(sql, id, today);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

}  // namespace

base::Outcome<std::int64_t> save_shift(db::Db& db, const ShiftForm& form) {
  const std::optional<std::int64_t>& id = form.id;
  Segments segments;
  // Done before the transaction opens, so a faulty segment list never takes the write lock.
  if (!form.segments.empty()) {
    auto read = read_segments(form);
    if (!read) return std::unexpected(read.error());
    segments = std::move(*read);
  }

  // Takes the write lock before the in-use test, so no other connection can start using the shift
  // between that test and the update.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  const auto& late = form.late_grace;
  // The grace fields carry their own refusal, which is passed on unchanged.
  if (!late) return std::unexpected(late.error());
  const auto& early = form.early_grace;
  if (!early) return std::unexpected(early.error());
  const std::string_view name = base::trim_space(form.name);
  const std::size_t name_chars = base::char_count(name);
  if (name_chars == 0 || name_chars > kMaxNameChars) return base::refuse(base::RefusalKind::invalid_input, kNameText);
  auto start = read_time(form.start, kBadStartText);
  if (!start) return std::unexpected(start.error());
  auto end = read_time(form.end, kBadEndText);
  if (!end) return std::unexpected(end.error());
  // Has to precede read_break, because shift_length would turn equal times into a shift of 1440
  // minutes.
  if (*start == *end) return base::refuse(base::RefusalKind::invalid_input, kSameTimesText);
  auto pause = read_break(form, *start, shift_length(*start, *end));
  if (!pause) return std::unexpected(pause.error());
  // A blank grace field means 0 minutes.
  const std::int64_t late_grace = late->value_or(0), early_grace = early->value_or(0);
  if (late_grace < 0 || late_grace > kMaxGrace || early_grace < 0 || early_grace > kMaxGrace)
    return base::refuse(base::RefusalKind::invalid_input, kGraceRangeText);

  std::int64_t shift_id = 0;
  if (id) {
    // A use that begins today already counts, as the statement compares with `<=`. An unknown id
    // passes this test and is caught by the update.
    auto used = exists(db, kInUseSql, *id, today_text());
    if (!used) return db::refused(used.error());
    if (*used) return base::refuse(base::RefusalKind::conflict, kInUseText);
    auto changed = db.run(kUpdateSql, name, *start, *end, pause->start, pause->end, late_grace, early_grace, *id);
    if (!changed) return db::refused(changed.error());
    // SQLite counts the rows matched, even when their values stay the same, so 0 means that the id
    // does not exist.
    if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kNotFoundForUpdateText);
    shift_id = *id;
  } else {
    auto added = db.run(kInsertSql, name, *start, *end, pause->start, pause->end, late_grace, early_grace);
    if (!added) return db::refused(added.error());
    // Must be read before the segments are inserted, since those inserts can change the last row
    // id.
    shift_id = db.last_insert_rowid();
  }
  // Runs for each save: editing a shift without sending segments turns one with several pieces
  // into a single-piece shift.
  if (auto r = db.run(kDeleteSegmentsSql, shift_id); !r) return db::refused(r.error());
  // Segments are numbered from 1 in time order, which read_segments has already enforced.
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (auto r = db.run(kInsertSegmentSql, shift_id, static_cast<std::int64_t>(i + 1), segments[i].first,
                        segments[i].second);
        !r)
      return db::refused(r.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return shift_id;
}

base::Outcome<void> delete_shift(db::Db& db, std::optional<std::int64_t> id) {
  if (!id) return base::refuse(base::RefusalKind::invalid_input, kBadShiftIdText);
  // One write transaction, so a roster saved meanwhile cannot come to name a shift that is gone.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Any reference blocks the deletion, past or future, so the roster and calendar tables are not
  // left naming a missing shift.
  auto referenced = exists(db, kReferencedSql, *id);
  if (!referenced) return db::refused(referenced.error());
  if (*referenced) return base::refuse(base::RefusalKind::conflict, kReferencedText);
  // Segments go before the shift they belong to. If the shift then turns out not to exist, the
  // function returns without a commit.
  if (auto r = db.run(kDeleteSegmentsSql, *id); !r) return db::refused(r.error());
  auto removed = db.run(kDeleteShiftSql, *id);
  if (!removed) return db::refused(removed.error());
  if (*removed == 0) return base::refuse(base::RefusalKind::not_found, kNotFoundText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace attendance
