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

constexpr std::string_view kPendingStatus = "pending";

// One kind's history list: the table, and the stored columns written under their own names after
// `id` and `stage`; `leave_type` is shown by its label.
struct HistoryKind {
  std::string_view kind;
  std::string_view member;  // the answer's array
  std::string_view table;
  std::array<std::string_view, 7> columns;
  std::size_t column_count;
};

constexpr std::array<HistoryKind, 3> kHistories = {{
    {"leave", "leaves", "attendance_leave_requests",
     {"created_at", "end_date", "leave_type", "reason", "review_note", "start_date", "status"}, 7},
    {"overtime", "overtime", "attendance_overtime_requests",
     {"created_at", "work_date", "end_time", "reason", "review_note", "start_time", "status"}, 7},
    {"correction", "corrections", "attendance_corrections",
     {"created_at", "punch_date", "punch_kind", "punch_time", "reason", "review_note", "status"}, 7},
}};

std::string history_sql(const HistoryKind& k, std::string_view limit) {
  std::string sql = "SELECT x.id,x.stage";
  for (std::size_t i = 0; i < k.column_count; ++i) sql.append(",x.").append(k.columns[i]);
  if (k.kind == "correction") sql += ",x.work_date";
  sql.append(" FROM ").append(k.table).append(" x WHERE x.user_no=?1 AND ");
  sql += people::current_identity_predicate("x");
  return sql.append(" ORDER BY x.id DESC").append(limit);
}

const std::string& cached_sql(std::size_t kind, bool pending_only) {
  static const std::array<std::array<std::string, 2>, 3> sql = [] {
    std::array<std::array<std::string, 2>, 3> out;
    for (std::size_t i = 0; i < kHistories.size(); ++i) {
      out[i][0] = history_sql(kHistories[i], " LIMIT 50");
      std::string pending = history_sql(kHistories[i], "");
      pending.insert(pending.find(" ORDER BY"), " AND x.status='pending'");
      out[i][1] = std::move(pending);
    }
    return out;
  }();
  return sql[kind][pending_only ? 1 : 0];
}

struct ReadRequest {
  std::int64_t id = 0;
  std::int64_t stage = 1;
  json::Object fields;  // stored columns under their names
};

db::Result<std::vector<ReadRequest>> read_requests(db::Db& db, std::size_t kind, bool pending_only,
                                                   std::uint32_t user_no) {
  const HistoryKind& k = kHistories[kind];
  auto rows = db.query_rows(cached_sql(kind, pending_only), static_cast<long long>(user_no));
  if (!rows) return std::unexpected(rows.error());
  std::vector<ReadRequest> out;
  for (const db::Row& row : *rows) {
    auto id = row_int(row, 0, "id");
    if (!id) return std::unexpected(id.error());
    auto stage = row_int(row, 1, "stage");
    if (!stage) return std::unexpected(stage.error());
    ReadRequest r{*id, *stage, {}};
    std::size_t count = k.column_count + (k.kind == "correction" ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = i < k.column_count ? k.columns[i] : std::string_view("work_date");
      auto text = row_text(row, 2 + i, name);
      if (!text) return std::unexpected(text.error());
      r.fields[std::string(name)] = std::move(*text);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string text_field(const json::Object& o, std::string_view name) {
  auto it = o.find(std::string(name));
  return it == o.end() ? std::string() : it->second.text;
}

// The history element: the stored fields, the leave label in place of the code, and the
// approval members while the request waits.
json::Value history_element(std::size_t kind, ReadRequest r, const std::vector<std::string>& names) {
  json::Object o = std::move(r.fields);
  if (kHistories[kind].kind == "overtime") {
    o["date"] = text_field(o, "work_date");
    o.erase("work_date");
  }
  if (kHistories[kind].kind == "leave") o["leave_type"] = leave_type_label(text_field(o, "leave_type"));
  if (text_field(o, "status") == kPendingStatus) {
    o["stage"] = static_cast<long long>(r.stage);
    o["waiting"] = stage_waiting_text(r.stage, names);
  }
  o["id"] = static_cast<long long>(r.id);
  return json::Value(std::move(o));
}

PendingOwnRequest pending_request(std::size_t kind, const ReadRequest& r, const std::vector<std::string>& names) {
  const json::Object& f = r.fields;
  const std::string_view k = kHistories[kind].kind;
  PendingOwnRequest out{.kind = std::string(k), .id = r.id, .reason = text_field(f, "reason"), .stage = r.stage,
                        .waiting = stage_waiting_text(r.stage, names)};
  if (k == "leave") {
    out.date = span_text(text_field(f, "start_date"), text_field(f, "end_date"));
    out.detail = leave_type_label(text_field(f, "leave_type"));
  } else if (k == "overtime") {
    out.date = text_field(f, "work_date");
    out.detail = span_text(text_field(f, "start_time"), text_field(f, "end_time"));
  } else {
    out.date = text_field(f, "work_date");
    out.detail = correction_detail_text(text_field(f, "punch_time"), text_field(f, "punch_kind"));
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
  for (std::size_t kind = 0; kind < kHistories.size(); ++kind) {
    auto open = read_requests(db, kind, true, user_no);
    if (!open) return std::unexpected(open.error());
    for (const ReadRequest& r : *open) out.push_back(pending_request(kind, r, names));
  }
  return out;
}

}  // namespace

db::Result<std::vector<PendingOwnRequest>> pending_own_requests(db::Db& db, std::uint32_t user_no) {
  auto approvers = approvers_of_person(db, user_no);
  if (!approvers) return std::unexpected(approvers.error());
  auto names = approver_display_names(db, *approvers);
  if (!names) return std::unexpected(names.error());
  return pending_requests(db, user_no, *names);
}

db::Result<std::string> self_request_list(db::Db& db, std::uint32_t user_no) {
  auto approvers = approvers_of_person(db, user_no);
  if (!approvers) return std::unexpected(approvers.error());
  auto names = approver_display_names(db, *approvers);
  if (!names) return std::unexpected(names.error());

  json::Object answer;
  json::Array pending;
  for (std::size_t kind = 0; kind < kHistories.size(); ++kind) {
    auto history = read_requests(db, kind, false, user_no);
    if (!history) return std::unexpected(history.error());
    json::Array list;
    for (ReadRequest& r : *history) list.push_back(history_element(kind, std::move(r), *names));
    answer[std::string(kHistories[kind].member)] = std::move(list);
  }
  auto open = pending_requests(db, user_no, *names);
  if (!open) return std::unexpected(open.error());
  for (const PendingOwnRequest& r : *open) pending.push_back(pending_element(r));
  json::Array approver_names;
  for (const std::string& n : *names) approver_names.push_back(n);
  answer["approvers"] = std::move(approver_names);
  answer["levels"] = static_cast<int>(read_approval_levels(db));
  answer["ok"] = true;
  answer["pending"] = std::move(pending);
  return json::dump(json::Value(std::move(answer)));
}

}  // namespace attendance
