// A person's own requests: the newest of each kind with their outcome, and everything still
// waiting with the stage it has reached and whom it waits for.
#include <array>
#include <span>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/request_lists.h"
#include "attendance/requests/request_rows.h"
#include "base/json.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// Read back from the stored `status` text; cached_sql spells the same word inside its SQL, so the
// two have to change together.
constexpr std::string_view kPendingStatus = "pending";

// A stored column and the field it is read into.
struct HistoryColumn {
  // Serves as both the SQL column and the JSON member of the history element, so renaming one
  // renames the other.
  std::string_view name;
  // A pointer to member, which lets one loop fill and write out all three kinds without a branch
  // per column.
  std::string OwnRequest::*field;
};

// One kind's history list: the table, and the stored columns written under their own names after
// `id` and `stage`; `leave_type` is shown by its label.
struct HistoryKind {
  std::string_view kind;
  std::string_view member;  // the answer's array
  std::vector<OwnRequest> OwnRequestLists::*list;
  std::string_view table;
  // Sized for the longest list, that of corrections. Shorter lists leave trailing entries with an
  // empty name and a null member pointer, so loops stop at `column_count` and not at the array's
  // size.
  std::array<HistoryColumn, 8> columns;
  // Has to equal the number of filled entries: one too many would select a nameless column, one
  // too few would silently drop the last.
  std::size_t column_count;
};

// The position in this table is the `kind` index that cached_sql and read_requests take, and it
// sets the order of the pending list: leave, overtime, correction.
constexpr std::array<HistoryKind, 3> kHistories = {{
    {"leave", "leaves", &OwnRequestLists::leaves, "attendance_leave_requests",
     {{{"created_at", &OwnRequest::created_at},
       {"end_date", &OwnRequest::end_date},
       {"leave_type", &OwnRequest::leave_type},
       {"reason", &OwnRequest::reason},
       {"review_note", &OwnRequest::review_note},
       {"start_date", &OwnRequest::start_date},
       {"status", &OwnRequest::status}}},
     7},
    {"overtime", "overtime", &OwnRequestLists::overtime, "attendance_overtime_requests",
     {{{"created_at", &OwnRequest::created_at},
       {"work_date", &OwnRequest::work_date},
       {"end_time", &OwnRequest::end_time},
       {"reason", &OwnRequest::reason},
       {"review_note", &OwnRequest::review_note},
       {"start_time", &OwnRequest::start_time},
       {"status", &OwnRequest::status}}},
     7},
    {"correction", "corrections", &OwnRequestLists::corrections, "attendance_corrections",
     {{{"created_at", &OwnRequest::created_at},
       {"punch_date", &OwnRequest::punch_date},
       {"punch_kind", &OwnRequest::punch_kind},
       {"punch_time", &OwnRequest::punch_time},
       {"reason", &OwnRequest::reason},
       {"review_note", &OwnRequest::review_note},
       {"status", &OwnRequest::status},
       {"work_date", &OwnRequest::work_date}}},
     8},
}};

// Puts `id` at column 0, `stage` at 1 and the kind's own columns from 2 on, the positions
// read_requests relies on. `limit` is appended as it stands, so it needs its leading space, and an
// empty one means no cap.
std::string history_sql(const HistoryKind& k, std::string_view limit) {
  std::string sql = "SELECT x.id,x.stage";
  for (std::size_t i = 0; i < k.column_count; ++i) sql.append(",x.").append(k.columns[i].name);
  sql.append(" FROM ").append(k.table).append(" x WHERE x.user_no=?1 AND ");
  sql += people::current_identity_predicate("x");
  return sql.append(" ORDER BY x.id DESC").append(limit);
}

// The six statements are built together on the first call and kept for the life of the program, so
// the returned reference stays valid. `kind` is not range-checked and must be an index into
// kHistories.
const std::string& cached_sql(std::size_t kind, bool pending_only) {
  static const std::array<std::array<std::string, 2>, 3> sql = [] {
    std::array<std::array<std::string, 2>, 3> out;
    for (std::size_t i = 0; i < kHistories.size(); ++i) {
      out[i][0] = history_sql(kHistories[i], " LIMIT 50");
      std::string pending = history_sql(kHistories[i], "");
      // The condition has to join the WHERE clause, so it goes in front of the sort and not at the
      // end. The search takes the first " ORDER BY", so nothing ahead of it may contain those
      // words.
      pending.insert(pending.find(" ORDER BY"), " AND x.status='pending'");
      out[i][1] = std::move(pending);
    }
    return out;
  }();
  return sql[kind][pending_only ? 1 : 0];
}

// Reads one kind for one person, newest first. A single unreadable field gives up the whole list
// instead of returning a shortened one.
db::Result<std::vector<OwnRequest>> read_requests(db::Db& db, std::size_t kind, bool pending_only,
                                                  std::uint32_t user_no, const std::vector<std::string>& names) {
  const HistoryKind& k = kHistories[kind];
  auto rows = db.query_rows(cached_sql(kind, pending_only), static_cast<long long>(user_no));
  if (!rows) return std::unexpected(rows.error());
  std::vector<OwnRequest> out;
  for (const db::Row& row : *rows) {
    auto id = row_int(row, 0, "id");
    if (!id) return std::unexpected(id.error());
    auto stage = row_int(row, 1, "stage");
    if (!stage) return std::unexpected(stage.error());
    OwnRequest r{.kind = std::string(k.kind), .id = *id, .stage = *stage};
    for (std::size_t i = 0; i < k.column_count; ++i) {
      // The offset of 2 skips `id` and `stage`; for leave, `end_date` is entry 1 and so is read
      // from column 3.
      auto text = row_text(row, 2 + i, k.columns[i].name);
      if (!text) return std::unexpected(text.error());
      r.*k.columns[i].field = std::move(*text);
    }
    // Set just for pending rows. history_element tests whether this is present, not the status, to
    // decide if the stage is shown.
    if (r.status == kPendingStatus) r.waiting = stage_waiting_text(r.stage, names);
    out.push_back(std::move(r));
  }
  return out;
}

// The history element: the stored fields, the leave label in place of the code, and the
// approval members while the request waits.
json::Value history_element(const HistoryKind& k, const OwnRequest& r) {
  json::Object o;
  for (std::size_t i = 0; i < k.column_count; ++i) o[std::string(k.columns[i].name)] = r.*k.columns[i].field;
  // Overtime answers with `date` where its column is `work_date`, so the member the loop wrote is
  // replaced.
  if (k.kind == "overtime") {
    o["date"] = r.work_date;
    o.erase("work_date");
  }
  // Overwrites the stored code that the loop has just written under the same name.
  if (k.kind == "leave") o["leave_type"] = leave_type_label(r.leave_type);
  // A decided request gets neither member, so its last stage does not appear in the answer.
  if (r.waiting) {
    o["stage"] = static_cast<long long>(r.stage);
    o["waiting"] = *r.waiting;
  }
  o["id"] = static_cast<long long>(r.id);
  return json::Value(std::move(o));
}

// Folds the three kinds into one shape with a date and a detail. Leave puts its date span in
// `date` and the type's label in `detail`; overtime puts the work date in `date` and the time span
// in `detail`.
PendingOwnRequest pending_request(const OwnRequest& r) {
  PendingOwnRequest out{.kind = r.kind, .id = r.id, .reason = r.reason, .stage = r.stage,
                        .waiting = r.waiting.value_or(std::string())};
  if (r.kind == "leave") {
    out.date = span_text(r.start_date, r.end_date);
    out.detail = leave_type_label(r.leave_type);
  } else if (r.kind == "overtime") {
    out.date = r.work_date;
    out.detail = span_text(r.start_time, r.end_time);
  } else {
    // The work date and not the punch date: a punch made after midnight is listed under the day it
    // belongs to.
    out.date = r.work_date;
    out.detail = correction_detail_text(r.punch_time, r.punch_kind);
  }
  return out;
}

json::Value pending_element(const PendingOwnRequest& r) {
  return json::Object{{"date", r.date},
                      {"detail", r.detail},
                      {"id", static_cast<long long>(r.id)},
                      {"kind", r.kind},
                      {"reason", r.reason},
                      {"stage", static_cast<long long>(r.stage)},
                      {"waiting", r.waiting}};
}

// Pending requests are read apart from the capped history: an old request still waiting shows.
db::Result<std::vector<PendingOwnRequest>> pending_requests(db::Db& db, std::uint32_t user_no,
                                                            const std::vector<std::string>& names) {
  std::vector<PendingOwnRequest> out;
  // Kinds follow one another and are not merged by date; within each kind the newest comes first.
  for (std::size_t kind = 0; kind < kHistories.size(); ++kind) {
    auto open = read_requests(db, kind, true, user_no, names);
    if (!open) return std::unexpected(open.error());
    for (const OwnRequest& r : *open) out.push_back(pending_request(r));
  }
  return out;
}

}  // namespace

// Gives the pending part alone, without reading the histories. The approvers' names come first
// because the waiting text of each row is made from them.
db::Result<std::vector<PendingOwnRequest>> pending_own_requests(db::Db& db, std::uint32_t user_no) {
  auto approvers = approvers_of_person(db, user_no);
  if (!approvers) return std::unexpected(approvers.error());
  auto names = approver_display_names(db, *approvers);
  if (!names) return std::unexpected(names.error());
  return pending_requests(db, user_no, *names);
}

// Looks up the approvers' names once and uses them for both the histories and the pending list. An
// error in any of these reads ends the call with no partial lists.
db::Result<OwnRequestLists> own_request_lists(db::Db& db, std::uint32_t user_no) {
  auto approvers = approvers_of_person(db, user_no);
  if (!approvers) return std::unexpected(approvers.error());
  auto names = approver_display_names(db, *approvers);
  if (!names) return std::unexpected(names.error());

  OwnRequestLists out;
  for (std::size_t kind = 0; kind < kHistories.size(); ++kind) {
    auto history = read_requests(db, kind, false, user_no, *names);
    if (!history) return std::unexpected(history.error());
    out.*kHistories[kind].list = std::move(*history);
  }
  // A waiting request among the newest 50 of its kind is found here as well as in its history, so
  // the two lists may overlap.
  auto open = pending_requests(db, user_no, *names);
  if (!open) return std::unexpected(open.error());
  out.pending = std::move(*open);
  out.approvers.assign(names->begin(), names->end());
  out.levels = static_cast<int>(read_approval_levels(db));
  return out;
}

// Turns the lists into the JSON answer. Each kind's array is written even when it is empty, so a
// reader can count on the member being there.
db::Result<base::Document> self_request_list(db::Db& db, std::uint32_t user_no) {
  auto lists = own_request_lists(db, user_no);
  if (!lists) return std::unexpected(lists.error());
  json::Object answer;
  for (const HistoryKind& k : kHistories) {
    json::Array list;
    for (const OwnRequest& r : (*lists).*k.list) list.push_back(history_element(k, r));
    answer[std::string(k.member)] = std::move(list);
  }
  json::Array pending;
  for (const PendingOwnRequest& r : lists->pending) pending.push_back(pending_element(r));
  json::Array approver_names;
  for (const std::string& n : lists->approvers) approver_names.push_back(n);
  answer["approvers"] = std::move(approver_names);
  answer["levels"] = lists->levels;
  answer["pending"] = std::move(pending);
  return base::answer_with_ok(true, std::move(answer));
}

}  // namespace attendance
