// The overtime and punch-correction requests of a date range as the reviewers' lists show them;
// each overtime row carries the person's totals against the legal caps, so a reviewer sees
// before approving whether the limits would be passed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/requests/overtime_caps.h"
#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// One overtime request as the reviewers' list shows it, with the person's totals for its month.
struct ListedOvertime {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::int64_t stage = 1;
  std::string name, work_date, start_time, end_time, reason, status, requester, reviewer, review_note, created_at,
      reviewed_at;
  OvertimeCapResult cap;
};

// One punch correction as the reviewers' list shows it.
struct ListedCorrection {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::int64_t stage = 1;
  std::string name, work_date, punch_date, punch_time, punch_kind, reason, status, requester, reviewer, review_note,
      created_at, reviewed_at;
};

// The current occupants' requests whose work date lies in the range, pending first, then
// approved, then the rest, newest work date and id first, at most 500. The range is the caller's
// to check. A failed read fails the list; a failed cap check shows zeros.
base::Outcome<std::vector<ListedOvertime>> listed_overtime_requests(db::Db& db, std::string_view from,
                                                                    std::string_view to);
base::Outcome<std::vector<ListedCorrection>> listed_corrections(db::Db& db, std::string_view from,
                                                                std::string_view to);

// The same lists as {"from","ok","rows","to"}.
base::Outcome<base::Document> list_overtime_requests(db::Db& db, std::string_view from, std::string_view to);
base::Outcome<base::Document> list_correction_requests(db::Db& db, std::string_view from, std::string_view to);

// The two lists behind the range check (at most 366 days, the end not before the start).
base::Outcome<base::Document> serve_overtime_requests(db::Db& db, std::string_view from, std::string_view to);
base::Outcome<base::Document> serve_corrections(db::Db& db, std::string_view from, std::string_view to);

// A request of the person still waiting: the date or span, the kind's detail line, the stage
// reached and whom it waits for.
struct PendingOwnRequest {
  std::string kind;
  std::int64_t id = 0;
  std::string date, detail, reason;
  std::int64_t stage = 1;
  std::string waiting;
};

// Every request of the person still waiting, leave, overtime then correction, newest first in each.
db::Result<std::vector<PendingOwnRequest>> pending_own_requests(db::Db& db, std::uint32_t user_no);

// One request of the person's history: the stored texts of its kind ("leave": start_date,
// end_date, leave_type as its code; "overtime": work_date, start_time, end_time; "correction":
// work_date, punch_date, punch_time, punch_kind), and whom it waits for while pending.
struct OwnRequest {
  std::string kind;
  std::int64_t id = 0, stage = 1;
  std::string created_at, status, reason, review_note;
  std::string start_date, end_date, leave_type;
  std::string work_date, start_time, end_time;
  std::string punch_date, punch_time, punch_kind;
  std::optional<std::string> waiting;
};

// The person's 50 newest requests of each kind, newest first, and every one still pending, with
// the names of the person's approvers and the number of approval levels. Requests of an earlier
// occupant of the position never show.
struct OwnRequestLists {
  std::vector<OwnRequest> leaves, overtime, corrections;
  std::vector<PendingOwnRequest> pending;
  std::vector<std::string> approvers;
  std::int64_t levels = 1;
};

db::Result<OwnRequestLists> own_request_lists(db::Db& db, std::uint32_t user_no);

// The lists as {"approvers","corrections","leaves","levels","ok","overtime","pending"}: each
// history element the stored texts under their names (overtime's work date as `date`, the leave
// type by its label), with `stage` and `waiting` while pending.
db::Result<base::Document> self_request_list(db::Db& db, std::uint32_t user_no);

// One stage-1 request of the review queue: the shown date or span and the kind's detail line;
// an overtime row carries the person's totals against the legal caps.
struct ReviewQueueRow {
  std::string kind;
  std::int64_t id = 0, user_no = 0;
  std::string name, date, detail, reason;
  std::optional<OvertimeCapResult> cap;
};

// One page of the queue with the matching total, the total still pending and the page shown.
struct ReviewQueuePage {
  std::vector<ReviewQueueRow> rows;
  std::uint64_t total = 0;
  std::int64_t pending_total = 0;
  std::uint64_t page = 1, page_size = 0;
};

// The page manager_review_queue answers, as records.
db::Result<ReviewQueuePage> review_queue_page(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                              std::string_view kind, std::string_view search);
// One row as manager_review_queue writes it.
base::json::Value review_queue_row_json(const ReviewQueueRow& row);

// {"ok","rows","total","pending_total","page","page_size"} in this order: the stage-1 requests of
// the people the account approves, filtered by kind ("correction", "overtime", "leave"; anything
// else is all) and by a literal search of name, staff number or user position, 50 a page ordered
// by date and id; the page is clamped to 1..last.
db::Result<base::Document> manager_review_queue(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                                std::string_view kind, std::string_view search);

}  // namespace attendance
