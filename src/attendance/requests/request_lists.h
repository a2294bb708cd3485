// The overtime and punch-correction requests of a date range as the reviewers' lists show them;
// each overtime row carries the person's totals against the legal caps, so a reviewer sees
// before approving whether the limits would be passed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kRequestListLimit = 500;

// {"from","ok","rows","to"}: the current occupants' requests whose work date lies in the range,
// pending first, then approved, then the rest, newest work date and id first, at most 500. The
// range is the caller's to check. A failed read fails the list; a failed cap check shows zeros.
base::Outcome<std::string> list_overtime_requests(db::Db& db, std::string_view from,
                                                  std::string_view to);
base::Outcome<std::string> list_correction_requests(db::Db& db, std::string_view from,
                                                    std::string_view to);

// The two lists behind the range check (at most 366 days, the end not before the start).
base::Outcome<std::string> serve_overtime_requests(db::Db& db, std::string_view from,
                                                   std::string_view to);
base::Outcome<std::string> serve_corrections(db::Db& db, std::string_view from, std::string_view to);

// {"approvers","corrections","leaves","levels","ok","overtime","pending"}: the person's 50
// newest requests of each kind and every one still pending, the waiting ones with `stage` and
// `waiting`. Requests of an earlier occupant of the position never show.
db::Result<std::string> self_request_list(db::Db& db, std::uint32_t user_no);

// {"ok","rows","total","pending_total","page","page_size"} in this order: the stage-1 requests of
// the people the account approves, filtered by kind ("correction", "overtime", "leave"; anything
// else is all) and by a literal search of name, staff number or user position, 50 a page ordered
// by date and id; the page is clamped to 1..last.
db::Result<std::string> manager_review_queue(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                             std::string_view kind, std::string_view search);

}  // namespace attendance
