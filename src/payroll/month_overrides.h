// A person's insurance facts for one payroll month that the profile versions cannot express:
// the day insurance started or ended, health insurance moved out at the month's end, annual
// leave already paid at separation. Saved from the person's pay detail; the pay segments of the
// month read them back.
#pragma once

#include <cstdint>
#include <string>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_helpers.h"

namespace payroll {

// POST /api/payroll/month-override/save, inside the caller's transaction: edits the person's
// override of the month in place or adds it, with its audit row; the success message or the
// first refusal.
// The form's fields as sent (trimmed): the position and the dates read, the two flags too.
struct MonthOverrideForm {
  SentMonth month;
  base::Sent<std::uint32_t> user_no;
  base::SentDate insured_start, insured_end;  // none when blank
  bool health_moved_out = false;
  bool leave_prepaid = false;
};

base::Outcome<std::string> save_month_override(db::Db& db, const MonthOverrideForm& form, std::int64_t actor);

}  // namespace payroll
