// The typed rows through which the workbench reads its tables, each with the one query that
// produces it. A reader takes the prepared and bound statement and gives all rows or the first
// error: a NULL where a value is required, a text where an integer belongs (or the other way
// round), or a user position outside 32 bits ends the reading. Catalogue shift segments are read
// by `load_shift_segments` (attendance/shifts.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_intervals.h"
#include "db/sqlite.h"

namespace attendance {

// ?1 person, ?2 first date, ?3 last date or NULL: the person's assignments that touch the range.
inline constexpr std::string_view kPlanAssignmentRowsSql =
    "SELECT id,plan_id,starts_on,ends_on FROM attendance_wb_assignments WHERE person_id=?1 AND (ends_on IS NULL OR "
    "ends_on>=?2) AND (?3 IS NULL OR starts_on<=?3)";
struct PlanAssignmentRow {
  std::int64_t id = 0;
  std::int64_t plan_id = 0;
  std::string starts_on;
  std::optional<std::string> ends_on;  // none: open-ended
  bool operator==(const PlanAssignmentRow&) const = default;
};
db::Result<std::vector<PlanAssignmentRow>> plan_assignment_rows(db::Stmt& st);

// ?1 search text ("#12" is position 12 exactly), ?2 its LIKE pattern (escape '\'), ?3 department or empty,
// ?4 the grid's first date: current staff, active or pending leave, not gone before ?4.
inline constexpr std::string_view kGridPeopleSql =
    "SELECT p.id,u.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),COALESCE(d.name,'未分部門'),u.employment_status "
    "FROM person_identity p JOIN users u ON u.user_no=p.user_no LEFT JOIN hr_person_assignments h ON "
    "h.person_id=p.id LEFT JOIN hr_departments d ON d.id=h.department_id WHERE p.retired_at IS NULL AND "
    "u.employment_status IN ('active','leave_pending') AND u.person_kind='staff' AND (u.employment_end IS NULL OR "
    "u.employment_end='' OR u.employment_end>=?4) AND (?1='' OR (substr(?1,1,1)='#' AND "
    "CAST(u.user_no AS TEXT)=substr(?1,2)) OR (substr(?1,1,1)!='#' AND (u.name LIKE ?2 ESCAPE '\\' OR u.emp_id LIKE ?2 ESCAPE '\\' OR "
    "CAST(u.user_no AS TEXT)=?1))) AND (?3='' OR COALESCE(d.name,'未分部門')=?3) ORDER BY u.name,u.user_no";
struct GridPersonRow {
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  std::string emp_id;
  std::string name;
  std::string department;
  std::string employment_status;
  bool operator==(const GridPersonRow&) const = default;
};
db::Result<std::vector<GridPersonRow>> grid_person_rows(db::Stmt& st);

// The newest version of every family of each kind.
inline constexpr std::string_view kLatestVersionRowsSql =
    "SELECT id,family,kind,name,payload FROM attendance_wb_versions v WHERE id=(SELECT MAX(id) FROM "
    "attendance_wb_versions x WHERE x.family=v.family AND x.kind=v.kind) ORDER BY kind,id";
struct LatestVersionRow {
  std::int64_t id = 0;
  std::int64_t family = 0;
  std::string kind;
  std::string name;
  std::string payload;
  bool operator==(const LatestVersionRow&) const = default;
};
db::Result<std::vector<LatestVersionRow>> latest_version_rows(db::Stmt& st);

// Card machines in service.
inline constexpr std::string_view kActiveReaderRowsSql =
    "SELECT device_key,name FROM configured_devices WHERE retired_at IS NULL ORDER BY name";
struct ActiveReaderRow {
  std::string device_key;
  std::string name;
  bool operator==(const ActiveReaderRow&) const = default;
};
db::Result<std::vector<ActiveReaderRow>> active_reader_rows(db::Stmt& st);

// ?1 position, ?2 work date: pending and approved overtime of the position's current person.
const std::string& overtime_slot_rows_sql();
struct OvertimeSlotRow {
  std::string status;
  std::string start_time;
  std::string end_time;
  bool operator==(const OvertimeSlotRow&) const = default;
};
db::Result<std::vector<OvertimeSlotRow>> overtime_slot_rows(db::Stmt& st);

// ?1 position, ?2 work date: approved leave pieces of the position's current person.
const std::string& leave_slot_rows_sql();
db::Result<std::vector<LeaveSlot>> leave_slot_rows(db::Stmt& st);

// ?1 position, ?2 and ?3 the first and last date: the punches in date and time order, each with
// the direction and device of its earliest linked event (the punch's own direction without one).
inline constexpr std::string_view kDayPunchRowsSql =
    "SELECT p.date,p.time,COALESCE(p.source,''),\n"
    "         COALESCE(CASE WHEN e.device_direction_snapshot IN ('in','out') THEN e.device_direction_snapshot WHEN "
    "p.direction IN ('in','out') THEN p.direction ELSE '' END,''),\n"
    "         COALESCE(e.source_device,'')\n"
    "         FROM punches p LEFT JOIN access_events e ON e.id=(SELECT l.event_id FROM event_punch_links l WHERE "
    "l.user_no=p.user_no AND l.date=p.date AND l.time=p.time ORDER BY l.event_id LIMIT 1)\n"
    "         WHERE p.user_no=?1 AND p.date BETWEEN ?2 AND ?3 ORDER BY p.date,p.time";
struct DayPunchRow {
  std::string date;
  std::string time;
  std::string source;
  std::string direction;
  std::string device;
  bool operator==(const DayPunchRow&) const = default;
};
db::Result<std::vector<DayPunchRow>> day_punch_rows(db::Stmt& st);

}  // namespace attendance
