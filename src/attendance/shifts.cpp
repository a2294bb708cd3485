/*
 * Loads one shift at a time from its row and its segment rows and renders it as "HH:MM" texts and
 * JSON. Control runs from load_shift through load_shift_object, which joins load_shift_row with
 * load_shift_segments, to shift_object_value and the dump. The loaders keep two outcomes apart: an
 * id without a row gives an empty optional, while a failed query or a column of the wrong type
 * gives an error. Nothing is kept between calls beyond the statements that db caches.
 */
#include "attendance/shifts.h"

#include <fmt/format.h>


namespace attendance {
namespace {

constexpr std::int64_t kMinutesPerDay = 1440;

constexpr std::string_view kShiftRowSql =
    "SELECT name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,early_grace "
    "FROM attendance_shifts WHERE id=?1";
constexpr std::string_view kSegmentsSql =
    "SELECT start_offset,end_offset FROM attendance_shift_segments WHERE shift_id=?1 ORDER BY segment_no";

db::Error column_type_error(const db::Stmt& st, int col) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col)};
}

// Checks the storage class first because SQLite's own integer read converts silently: NULL or the
// text "abc" would come back as 0, which here would mean midnight or no grace.
db::Result<std::int64_t> int_column(const db::Stmt& st, int col) {
  if (st.value(col).type != db::Value::Type::Integer) return std::unexpected(column_type_error(st, col));
  return st.int64(col);
}

db::Result<std::optional<std::int64_t>> optional_int_column(const db::Stmt& st, int col) {
  if (st.is_null(col)) return std::optional<std::int64_t>{};
  auto v = int_column(st, col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

// C++ keeps the sign of the dividend in %, so the day is added before the second %: 1500 gives 60,
// and -30 gives -30, then 1410.
std::int64_t wrap_to_day(std::int64_t minutes) { return ((minutes % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay; }

std::optional<std::string> time_or_null(std::optional<std::int64_t> minutes) {
  return minutes ? std::optional<std::string>(minutes_text(*minutes)) : std::nullopt;
}

}  // namespace

std::string minutes_text(std::int64_t minutes) {
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

db::Result<SegmentList> load_shift_segments(db::Db& db, std::int64_t shift_id) {
  auto lease = db.prepare_cached(kSegmentsSql);
  if (!lease) return std::unexpected(lease.error());
  db::Stmt& st = **lease;
  if (auto b = st.bind_all(shift_id); !b) return std::unexpected(b.error());
  SegmentList out;
  // The list is returned only after a step reports no further row, so an error halfway gives the
  // error and never a shortened list.
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto start = int_column(st, 0);
    if (!start) return std::unexpected(start.error());
    auto end = int_column(st, 1);
    if (!end) return std::unexpected(end.error());
    out.emplace_back(*start, *end);
  }
}

db::Result<std::optional<ShiftRow>> load_shift_row(db::Db& db, std::int64_t shift_id) {
  auto lease = db.prepare_cached(kShiftRowSql);
  if (!lease) return std::unexpected(lease.error());
  db::Stmt& st = **lease;
  if (auto b = st.bind_all(shift_id); !b) return std::unexpected(b.error());
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ShiftRow>{};

  ShiftRow out;
  auto name = st.checked_text(0);
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::unexpected(column_type_error(st, 0));
  out.name = std::move(**name);
  // Columns 1 and 2 of kShiftRowSql land in entries 0 and 1 here, so the SELECT list, this array
  // and the column numbers below must change together.
  std::int64_t* const required[] = {&out.start_minute, &out.end_minute};
  for (int col = 1; col <= 2; ++col) {
    auto v = int_column(st, col);
    if (!v) return std::unexpected(v.error());
    *required[col - 1] = *v;
  }
  auto break_start = optional_int_column(st, 3);
  if (!break_start) return std::unexpected(break_start.error());
  out.break_start_minute = *break_start;
  auto break_end = optional_int_column(st, 4);
  if (!break_end) return std::unexpected(break_end.error());
  out.break_end_minute = *break_end;
  auto late = int_column(st, 5);
  if (!late) return std::unexpected(late.error());
  out.late_grace = *late;
  auto early = int_column(st, 6);
  if (!early) return std::unexpected(early.error());
  out.early_grace = *early;
  return std::optional<ShiftRow>{std::move(out)};
}

db::Result<std::optional<ShiftObject>> load_shift_object(db::Db& db, std::int64_t shift_id) {
  auto row = load_shift_row(db, shift_id);
  if (!row) return std::unexpected(row.error());
  // Leaves before the segment query when the id has no row.
  if (!*row) return std::optional<ShiftObject>{};
  const ShiftRow& r = **row;
  auto segments = load_shift_segments(db, shift_id);
  if (!segments) return std::unexpected(segments.error());
  // Filled by position, so the order must follow the fields of ShiftObject. The last value counts
  // an end equal to the start as crossing midnight: 08:00 to 08:00 is a full day, and 22:00 to
  // 06:00 compares 360 <= 1320.
  ShiftObject out{shift_id,
                  r.name,
                  minutes_text(r.start_minute),
                  minutes_text(r.end_minute),
                  time_or_null(r.break_start_minute),
                  time_or_null(r.break_end_minute),
                  {},
                  r.late_grace,
                  r.early_grace,
                  r.end_minute <= r.start_minute};
  // Offsets count from the shift's start, so they are added to it and wrapped. With a start of
  // 1320 (22:00), the offsets 180 and 420 give 1500 and 1740, then 60 and 300, written
  // "01:00-05:00".
  out.segments.reserve(segments->size());
  for (const auto& [from, to] : *segments)
    out.segments.push_back(minutes_text(wrap_to_day(r.start_minute + from)) + "-" +
                           minutes_text(wrap_to_day(r.start_minute + to)));
  return std::optional<ShiftObject>{std::move(out)};
}

base::json::Value shift_object_value(const ShiftObject& s) {
  base::json::Array segments(s.segments.begin(), s.segments.end());
  return base::json::ordered({{"id", s.id},
                              {"name", s.name},
                              {"start", s.start},
                              {"end", s.end},
                              {"break_start", s.break_start},
                              {"break_end", s.break_end},
                              {"segments", std::move(segments)},
                              {"late_grace", s.late_grace},
                              {"early_grace", s.early_grace},
                              {"cross_midnight", s.cross_midnight}});
}

db::Result<std::string> load_shift(db::Db& db, std::optional<std::int64_t> shift_id) {
  if (!shift_id) return std::string(kNullShift);
  auto shift = load_shift_object(db, *shift_id);
  if (!shift) return std::unexpected(shift.error());
  if (!*shift) return std::string(kNullShift);
  return base::json::dump(shift_object_value(**shift));
}

db::Result<bool> ensure_shift_exists(db::Db& db, std::int64_t shift_id) {
  // EXISTS yields one row holding 0 or 1 whether or not the shift is there, so an unknown id is
  // false and only a failed query is an error.
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_shifts WHERE id=?1)", shift_id);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

}  // namespace attendance
