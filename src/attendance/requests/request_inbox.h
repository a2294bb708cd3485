// The attendance staff's company-wide inbox of pending correction, overtime and leave requests:
// whom each waits for, who approved it at stage 1, and the overtime totals against the caps.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/list_order.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::uint64_t kInboxPageSize = 50;

// The sort words of the rows; any other word keeps the order below.
inline constexpr std::string_view kInboxSortKeys[] = {"kind", "person", "date", "waiting", "stage1_at"};

// {"levels","month","ok","page","page_size","pending_total","rows","stage1_total",
// "stage2_total","total","unassigned_total"}: the four counts over every pending request of the
// current occupants, the rows filtered by kind ("correction", "overtime", "leave"; else all),
// stage ("1", "2", "unassigned"; else all), a "YYYY-MM" month they overlap (empty: none) and a
// search of the lower-cased name, staff number or user position; final decisions first, then the
// oldest date, or in `order` over all the kept requests (equal ones in that order); 50 a page.
// The month's message or the database error's text on failure.
base::Outcome<base::Document> request_inbox(db::Db& db, std::uint64_t page, std::string_view kind,
                                            std::string_view stage, std::string_view month, std::string_view search,
                                            const ListOrder& order = {});

}  // namespace attendance
