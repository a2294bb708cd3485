/*
 * Steps prepared statements and turns their rows into typed structs. A reader gives read_rows a
 * lambda that names the columns in SELECT order; a Columns object walks the row from left to right
 * and checks the stored type before taking a value. The caller gets the complete vector or the
 * first error. A changed SELECT list therefore needs the same change in its lambda, as columns are
 * matched by position alone.
 */
#include "attendance/workbench/workbench_rows.h"

#include <limits>

#include <fmt/format.h>

#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::string_view kOvertimeSlotSql =
    "SELECT o.status,o.start_time,o.end_time FROM attendance_overtime_requests o WHERE o.user_no=?1 AND "
    "o.work_date=?2 AND o.status IN ('pending','approved') AND {}";
// The identity predicate is applied to the request `l`, not to the day row `d`, so the alias
// passed in leave_slot_rows_sql has to stay "l".
constexpr std::string_view kLeaveSlotSql =
    "SELECT d.slot_start,d.slot_end,l.duration_kind,l.part FROM attendance_leave_days d JOIN "
    "attendance_leave_requests l ON l.id=d.request_id WHERE d.user_no=?1 AND d.work_date=?2 AND "
    "l.status='approved' AND {}";
constexpr std::string_view kOutOfRangeText = "{}: integer {} out of range";

// Reads one row's columns in order, keeping the first failure.
class Columns {
 public:
  explicit Columns(const db::Stmt& st) : st_(st) {}

  Columns& integer(std::int64_t& out) {
    // After a failure nothing more is read, though the column still advances, so calls can be
    // chained without checks in between and the first error survives.
    if (ok() && expect(db::Value::Type::Integer)) out = st_.int64(col_);
    ++col_;
    return *this;
  }
  Columns& user_no(std::uint32_t& out) {
    std::int64_t v = 0;
    // Kept before integer() moves on; otherwise the range error would name the following column.
    const int col = col_;
    integer(v);
    // 4294967295 still fits, while -1 and 4294967296 are errors rather than being wrapped by the
    // cast below.
    if (ok() && (v < 0 || v > std::numeric_limits<std::uint32_t>::max()))
      error_ = db::Error{db::ErrorKind::InvalidColumnType, 0, fmt::format(kOutOfRangeText, st_.column_name(col), v)};
    if (ok()) out = static_cast<std::uint32_t>(v);
    return *this;
  }
  Columns& text(std::string& out) {
    if (ok() && expect(db::Value::Type::Text)) out = st_.text(col_);
    ++col_;
    return *this;
  }
  Columns& optional_text(std::optional<std::string>& out) {
    // NULL leaves `out` empty and is no error, unlike in text(), where it fails the type check.
    if (ok() && !st_.is_null(col_) && expect(db::Value::Type::Text)) out = st_.text(col_);
    ++col_;
    return *this;
  }
  bool ok() const { return !error_; }
  // Call it only when ok() is false, as the optional is empty before that.
  const db::Error& error() const { return *error_; }

 private:
  bool expect(db::Value::Type type) {
    // Compares the stored type, so SQLite's own conversions never apply: the text '12' in an
    // integer column is an error.
    if (st_.value(col_).type == type) return true;
    error_ = db::Error{db::ErrorKind::InvalidColumnType, 0, st_.column_name(col_)};
    return false;
  }
  const db::Stmt& st_;
  int col_ = 0;
  std::optional<db::Error> error_;
};

// Every row of the statement through `read`, or the first failure.
template <class Row, class F>
db::Result<std::vector<Row>> read_rows(db::Stmt& st, F&& read) {
  std::vector<Row> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    Row row;
    // A new object for each row, so the column count starts again at 0.
    Columns c(st);
    read(c, row);
    // Rows already collected are dropped with the error; a caller never sees a partial list.
    if (!c.ok()) return std::unexpected(c.error());
    out.push_back(std::move(row));
  }
}

}  // namespace

db::Result<std::vector<PlanAssignmentRow>> plan_assignment_rows(db::Stmt& st) {
  return read_rows<PlanAssignmentRow>(st, [](Columns& c, PlanAssignmentRow& r) {
    c.integer(r.id).integer(r.plan_id).text(r.starts_on).optional_text(r.ends_on);
  });
}

db::Result<std::vector<GridPersonRow>> grid_person_rows(db::Stmt& st) {
  return read_rows<GridPersonRow>(st, [](Columns& c, GridPersonRow& r) {
    c.integer(r.person_id).user_no(r.user_no).text(r.emp_id).text(r.name).text(r.department).text(r.employment_status);
  });
}

db::Result<std::vector<LatestVersionRow>> latest_version_rows(db::Stmt& st) {
  return read_rows<LatestVersionRow>(st, [](Columns& c, LatestVersionRow& r) {
    c.integer(r.id).integer(r.family).text(r.kind).text(r.name).text(r.payload);
  });
}

db::Result<std::vector<ActiveReaderRow>> active_reader_rows(db::Stmt& st) {
  return read_rows<ActiveReaderRow>(st, [](Columns& c, ActiveReaderRow& r) { c.text(r.device_key).text(r.name); });
}

const std::string& overtime_slot_rows_sql() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string sql = fmt::format(kOvertimeSlotSql, people::current_identity_predicate("o"));
  return sql;
}

db::Result<std::vector<OvertimeSlotRow>> overtime_slot_rows(db::Stmt& st) {
  return read_rows<OvertimeSlotRow>(st, [](Columns& c, OvertimeSlotRow& r) {
    c.text(r.status).text(r.start_time).text(r.end_time);
  });
}

const std::string& leave_slot_rows_sql() {
  static const std::string sql = fmt::format(kLeaveSlotSql, people::current_identity_predicate("l"));
  return sql;
}

db::Result<std::vector<LeaveSlot>> leave_slot_rows(db::Stmt& st) {
  return read_rows<LeaveSlot>(st, [](Columns& c, LeaveSlot& r) {
    c.integer(r.slot_start).integer(r.slot_end).text(r.duration_kind).text(r.part);
  });
}

db::Result<std::vector<DayPunchRow>> day_punch_rows(db::Stmt& st) {
  return read_rows<DayPunchRow>(st, [](Columns& c, DayPunchRow& r) {
    // The query turns missing source, direction and device into '', so plain text() is enough here
    // and an empty string means there was none.
    c.text(r.date).text(r.time).text(r.source).text(r.direction).text(r.device);
  });
}

}  // namespace attendance
