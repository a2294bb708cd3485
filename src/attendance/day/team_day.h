// One day of a manager's own people: the day board restricted to the positions the account
// approves.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/day/day_board.h"
#include "attendance/list_order.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// The board of `evaluate_attendance_range` with the account as its scope and former employees
// left out, its rows in `order`; its answer text or message.
base::Outcome<base::Document> evaluate_attendance_range_scoped(db::Db& db, std::int64_t account_id,
                                                               std::string_view date, std::string_view search,
                                                               std::string_view filter, std::uint64_t page,
                                                               const ListOrder& order = {});
// The same board as records.
base::Outcome<DayBoard> scoped_day_board(db::Db& db, std::int64_t account_id, std::string_view date,
                                         std::string_view search, std::string_view filter, std::uint64_t page,
                                         const ListOrder& order = {});

}  // namespace attendance
