// The shift-planning workbench's evaluation of one person-day. The day board asks it first for
// every person; a person whose day the workbench does not arrange gets the roster evaluation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/parse.h"
#include "db/sqlite.h"

namespace attendance {

// The day row as an object (members in name order), nothing when the workbench holds no
// arrangement for the position's current person on the date or beside it, or a failure text.
std::expected<std::optional<base::json::Value>, std::string> evaluate_day(db::Db& db, std::uint32_t user_no,
                                                                          base::Date date);

}  // namespace attendance
