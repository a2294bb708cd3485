/*
 * Builds the workbench's set-up answer by running a fixed series of reads on one connection and
 * collecting the results in JSON arrays. Stored versions come first and are sorted into shifts and
 * plans, then catalogue shifts are converted and appended to the same shift list. Readers, the
 * revision and the departments follow. The arrays are moved into the answer only after the last
 * read has succeeded, so an error at any step returns a refusal instead.
 */
#include "attendance/workbench/workbench_config.h"

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_rows.h"

namespace attendance {
namespace {

using base::json::Value;

constexpr std::string_view kCatalogueShiftsSql = "SELECT id,name FROM attendance_shifts ORDER BY id";
// The LEFT JOINs keep staff who have no assignment or whose department row is missing; COALESCE
// then gives them the placeholder name. With inner joins they would drop out and the placeholder
// would not appear.
constexpr std::string_view kDepartmentListSql =
    "SELECT DISTINCT COALESCE(d.name,'未分部門') FROM users u JOIN person_identity p ON p.user_no=u.user_no AND "
    "p.retired_at IS NULL LEFT JOIN hr_person_assignments h ON h.person_id=p.id LEFT JOIN hr_departments d ON "
    "d.id=h.department_id WHERE u.person_kind='staff' ORDER BY 1";
constexpr std::string_view kShiftKind = "shift";

// Prepares the statement and hands it to the given row reader. Errors of either step become the
// same kind of refusal, so callers check one result.
template <class Row>
base::Outcome<std::vector<Row>> rows_of(db::Db& db, std::string_view sql,
                                        db::Result<std::vector<Row>> (*read)(db::Stmt&)) {
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  auto rows = read(*st);
  if (!rows) return db::refused(rows.error());
  return std::move(*rows);
}

}  // namespace

db::Result<std::vector<std::string>> workbench_department_list(db::Db& db) {
  auto rows = db.query_rows(kDepartmentListSql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    // The type is checked before the text member is read, so a value of another type fails the
    // list instead of adding a wrong name.
    if (r[0].type != db::Value::Type::Text)
      return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, "department"});
    out.push_back(r[0].s);
  }
  return out;
}

base::Outcome<base::Document> workbench_config(db::Db& db) {
  auto versions = rows_of(db, kLatestVersionRowsSql, latest_version_rows);
  if (!versions) return std::unexpected(std::move(versions.error()));
  base::json::Array shifts, plans;
  // One payload that does not parse fails the whole answer. Rows of any kind other than shift land
  // in the plan list.
  for (const LatestVersionRow& v : *versions) {
    auto data = base::json::parse(v.payload);
    if (!data) return base::refuse(base::RefusalKind::storage, data.error());
    Value entry = base::json::Object{{"id", v.id}, {"family", v.family}, {"name", v.name}, {"data", std::move(*data)}};
    (v.kind == kShiftKind ? shifts : plans).push_back(std::move(entry));
  }

  auto catalogue = db.query_rows(kCatalogueShiftsSql);
  if (!catalogue) return db::refused(catalogue.error());
  for (const auto& r : *catalogue) {
    if (r[0].type != db::Value::Type::Integer || r[1].type != db::Value::Type::Text)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "attendance_shifts"});
    // A shift that cannot be loaded ends the call, while one that loads but fails validation is
    // skipped.
    auto shift = load_legacy_shift(db, r[0].i);
    if (!shift) return std::unexpected(std::move(shift.error()));
    // A catalogue shift the workbench cannot use is simply not offered.
    if (!validate_shift(*shift)) continue;
    // The sign tells the two sources apart within one list: catalogue shift 7 is sent as -7, with
    // a null family.
    shifts.push_back(base::json::Object{
        {"id", -r[0].i}, {"family", nullptr}, {"name", r[1].s}, {"legacy", true}, {"data", shift_to_json(*shift)}});
  }

  auto readers = rows_of(db, kActiveReaderRowsSql, active_reader_rows);
  if (!readers) return std::unexpected(std::move(readers.error()));
  base::json::Array devices;
  for (const ActiveReaderRow& d : *readers) devices.push_back(base::json::Object{{"key", d.device_key}, {"name", d.name}});

  auto revision = read_workbench_revision(db);
  if (!revision) return std::unexpected(std::move(revision.error()));
  auto departments = workbench_department_list(db);
  if (!departments) return db::refused(departments.error());
  base::json::Array department_list(departments->begin(), departments->end());

  return base::answer_with_ok(true, base::json::Object{{"revision", *revision},
                                                       {"shifts", std::move(shifts)},
                                                       {"plans", std::move(plans)},
                                                       {"devices", std::move(devices)},
                                                       {"departments", std::move(department_list)}});
}

}  // namespace attendance
