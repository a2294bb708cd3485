// One-off payroll items of a month (`payroll_items`): the console adds them one by one and
// deletes them, both only while the month has no approved payroll run. The trial run reads them
// into each person's pay lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "http/params.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// An item of a month whose run is approved can be neither deleted nor re-marked.
inline constexpr std::string_view kItemMonthApprovedText = "此月份已正式定稿；請先由系統管理者重開";

// POST /api/payroll/item/save, inside the caller's BEGIN IMMEDIATE transaction: validates the
// form, inserts one manual item and its audit row; the success message or the first refusal.
base::Outcome<std::string> save_payroll_item(db::Db& db, const http::ParamMap& form, std::int64_t actor);

// POST /api/payroll/item/delete, inside the caller's BEGIN IMMEDIATE transaction. The item is
// looked up in the table itself, so a former occupant's item can be removed by its id too.
base::Outcome<std::string> delete_payroll_item(db::Db& db, std::int64_t id, std::int64_t actor);

}  // namespace payroll
