// The employee's own month view: each day of the month and its summary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace attendance {

// {"summary":{…},…} for the person and the month "YYYY-MM", or the message text.
std::expected<std::string, std::string> serve_self_month(db::Db& db, std::uint32_t user_no, std::string_view month);

}  // namespace attendance
