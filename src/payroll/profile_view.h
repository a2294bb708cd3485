// Reading pay profiles back: the person view of the profile editor, the insurance fields of one
// version by its id, and one person row of the month overview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// GET /api/payroll/person-profile: the person, every live version newest first with its lock
// state, the person's recurring items, the month's allowances and minimum wages, and whether the
// grade tables serve (`grades_from`, the first month they do, and `grades_note`, why the month
// asked cannot be served), as the answer's JSON text; the first refusal otherwise (a position
// that is no number among them).
base::Outcome<base::Document> payroll_person_profile(db::Db& db, std::optional<std::uint32_t> user_no,
                                                     std::string_view month);

struct ProfileInsurance {
  std::int64_t disaster_wage = 0;
  std::string work_time_type;
  std::string labor_status;
  std::string health_status;
  std::string pension_status;
};

// The version by its id from the table itself, so a former occupant's version is still found;
// an unknown id is the database layer's no-row error.
db::Result<ProfileInsurance> profile_insurance_fields(db::Db& db, std::int64_t profile_id);

// One row of the month overview's people query (its 25 columns in order) written as the person's
// entry, its members in byte order of their names; a column of an unexpected storage class is the
// database layer's error (the first such column's), and then nothing is written.
db::Result<void> write_overview_person(base::json::Writer& w, const db::Stmt& row);

}  // namespace payroll
