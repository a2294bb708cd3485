// The source reader: forwarded console answers of other areas, and the documents computed here.
#include <algorithm>
#include <array>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/request_lists.h"
#include "attendance/day/team_day.h"
#include "backup_restore/scheduled_backup.h"
#include "jobs/devices_overview.h"
#include "people/identity.h"
#include "punch_export/export_settings_save.h"
#include "update/update.h"
#include "db/settings.h"
#include "event/collection_status.h"
#include "fingerprints/fingerprint_console.h"
#include "jobs/job_views.h"
#include "jobs/sync_state.h"
#include "legacy_migration/switchover.h"
#include "todos/todos.h"

namespace todos {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::int64_t kDeviceWindowHours = 24;

constexpr std::string_view kSharedPinsSql =
    "SELECT pin, user_no, COALESCE(name, '') FROM users WHERE pin IS NOT NULL AND pin != 0 AND pin IN "
    "(SELECT pin FROM users WHERE pin IS NOT NULL AND pin != 0 GROUP BY pin HAVING COUNT(*) >= 2) "
    "ORDER BY pin, user_no";
// The access rows and the card-drop list lead: both are narrower than users and the second is
// short, so neither walks every person's row.
constexpr std::string_view kPinMissingSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM user_access a CROSS JOIN users u ON a.user_no = u.user_no "
    "WHERE a.mode = 3 AND COALESCE(u.pin, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' "
    "ORDER BY u.user_no";
constexpr std::string_view kCardDroppedSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM legacy_card_dropped d CROSS JOIN users u ON d.user_no = u.user_no "
    "WHERE COALESCE(u.card_tag, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' ORDER BY u.user_no";
constexpr std::string_view kUnconfirmedRetiredSql =
    "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NOT NULL AND model_confirmed = 0";
constexpr std::string_view kUnboundControllersSql = "SELECT COUNT(*) FROM legacy_unbound_controllers";
constexpr std::string_view kPendingClearSql =
    "SELECT device_key, COUNT(DISTINCT user_no) FROM pending_clear WHERE state != 'verified' GROUP BY device_key";
constexpr std::string_view kOpenItemsSql =
    "SELECT id, job_id, device_key, user_no, kind, lift_to, lift_users, state, substr(msg,1,4)='卡機離線' "
    "FROM apply_items WHERE state IN ('queued','running','review','failed','skipped','paused')";

constexpr std::string_view kJobCounters[] = {"queued", "running", "review", "failed", "skipped", "paused", "offline_wait"};
constexpr std::size_t kOfflineWaitCounter = 6;
// Most serious first; the index of each state in kJobCounters.
constexpr std::pair<std::string_view, std::size_t> kStateRanks[] = {
    {"review", 2}, {"failed", 3}, {"paused", 5}, {"running", 1}, {"queued", 0}, {"skipped", 4}};

// One open item read for the recount. Its slot (card machine, person, slot kind, lift floor and
// lift users) is held as numbers standing for the texts, so that the items sort cheaply.
struct OpenItem {
  int device = 0;
  int kind = 0;
  int lift_users = -1;  // none
  bool has_lift_to = false;
  std::int64_t lift_to = 0;
  std::int64_t user_no = 0;
  std::size_t rank = 0;
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::size_t counter = 0;

  auto slot() const { return std::tie(device, user_no, kind, has_lift_to, lift_to, lift_users); }
};

// Numbers for texts, in the order first seen.
class TextNumbers {
 public:
  int of(std::string text) {
    return numbers_.try_emplace(std::move(text), static_cast<int>(numbers_.size())).first->second;
  }

 private:
  std::unordered_map<std::string, int> numbers_;
};

SourceAnswer parsed(const db::Result<std::string>& text) {
  if (!text) return std::unexpected(text.error().display());
  return base::json::parse(*text);
}

SourceAnswer parsed(const base::Outcome<std::string>& text) {
  if (!text) return std::unexpected(text.error().text);
  return base::json::parse(*text);
}

SourceAnswer parsed(const std::expected<std::string, std::string>& text) {
  if (!text) return std::unexpected(text.error());
  return base::json::parse(*text);
}

SourceAnswer answer_of(Value document) { return document; }


// A member of an object of either layout, added as null when missing.
Value& member(Value& object, std::string_view name) {
  if (!object.in_order) return object.object[std::string(name)];
  for (auto& [n, m] : object.members)
    if (n == name) return m;
  return object.members.emplace_back(std::string(name), Value()).second;
}

Value ok_object(Object members) {
  members["ok"] = true;
  return members;
}

db::Result<Array> person_rows(db::Db& db, std::string_view sql) {
  auto rows = db.query_rows(sql);
  if (!rows) return std::unexpected(rows.error());
  Array out;
  for (const db::Row& r : *rows) out.emplace_back(Object{{"name", r[1].s}, {"user_no", r[0].i}});
  return out;
}

std::int64_t count_or_zero(db::Db& db, std::string_view sql) {
  auto n = db.query_int(sql);
  return n && *n ? **n : 0;
}

constexpr std::string_view kNotLinkedText = "此帳號尚未綁定員工";
constexpr std::string_view kInboxKindAll = "all";
constexpr std::string_view kReviewFilter = "review";

// Every pending request of the present occupants, with the time its current stage began: the
// first-stage approval for a request past stage 1, else its creation.
constexpr auto kPendingRequestSelect = FMT_STRING(
    "SELECT '{0}' AS kind, x.id AS id, x.user_no AS user_no, COALESCE(u.name,'') AS name, x.{1} AS date, "
    "x.reason AS reason, x.created_at AS created_at, x.stage AS stage, CASE WHEN x.stage>1 THEN COALESCE((SELECT MAX(a.at) FROM attendance_request_approvals a "
    "WHERE a.kind='{0}' AND a.request_id=x.id AND a.stage=1 AND a.decision='approved'),x.created_at) "
    "ELSE x.created_at END AS stage_at FROM {2} x LEFT JOIN users u ON u.user_no=x.user_no "
    "WHERE x.status='pending' AND {3}");
constexpr auto kPendingRequestsSql = FMT_STRING(
    "SELECT kind,id,user_no,name,date,reason,created_at,stage,stage_at,"
    "stage_at<=datetime('now','localtime',?1) FROM ({} UNION ALL {} UNION ALL {}) "
    "ORDER BY created_at,kind,id");
constexpr auto kOverdueModifier = FMT_STRING("-{} days");

const std::string& pending_requests_sql() {
  static const std::string sql = [] {
    const std::string who = people::current_identity_predicate("x");
    return fmt::format(kPendingRequestsSql,
                       fmt::format(kPendingRequestSelect, "leave", "start_date", "attendance_leave_requests", who),
                       fmt::format(kPendingRequestSelect, "overtime", "work_date", "attendance_overtime_requests", who),
                       fmt::format(kPendingRequestSelect, "correction", "work_date", "attendance_corrections", who));
  }();
  return sql;
}

SourceAnswer overdue_requests(db::Db& db) {
  const std::uint32_t days = attendance::read_approval_overdue_days(db);
  auto rows = db.query_rows(pending_requests_sql(), fmt::format(kOverdueModifier, days));
  if (!rows) return std::unexpected(rows.error().display());
  // Who reviews whom reads everybody's assignments: only worth it with a request to look at.
  db::Result<auth::ApproverMap> approvers = auth::ApproverMap{};
  if (!rows->empty()) approvers = attendance::build_approver_map(db);
  if (!approvers) return std::unexpected(approvers.error().display());
  Array kept;
  for (const db::Row& r : *rows) {
    const std::int64_t stage = r[7].i;
    const bool overdue = r[9].i != 0;
    const auto found = approvers->find(static_cast<std::uint32_t>(r[2].i));
    const std::vector<std::int64_t> none;
    const auto& ids = found == approvers->end() ? none : found->second;
    std::string attention;
    if (stage > 1) {
      attention = "stage2";
    } else if (!ids.empty() && !overdue) {
      continue;
    } else {
      attention = ids.empty() ? "unassigned" : "overdue";
    }
    auto names = attendance::approver_display_names(db, ids);
    if (!names) return std::unexpected(names.error().display());
    Array approver_names(names->begin(), names->end());
    kept.emplace_back(Object{{"approvers", std::move(approver_names)},
                             {"attention", attention},
                             {"created_at", r[6].s},
                             {"date", r[4].s},
                             {"id", r[1].i},
                             {"kind", r[0].s},
                             {"name", r[3].s},
                             {"overdue", overdue},
                             {"reason", r[5].s},
                             {"stage", stage},
                             {"stage_at", r[8].s},
                             {"user_no", r[2].i}});
  }
  return answer_of(ok_object({{"overdue_days", days}, {"rows", std::move(kept)}}));
}

SourceAnswer request_queue(db::Db& db, const std::string& date, std::string_view kind) {
  if (kind == "correction") return parsed(attendance::list_correction_requests(db, date, date));
  if (kind == "overtime") return parsed(attendance::list_overtime_requests(db, date, date));
  return parsed(attendance::list_leave_requests(db, date, date));
}

SourceAnswer pin_duplicates(db::Db& db) {
  auto rows = db.query_rows(kSharedPinsSql);
  if (!rows) return std::unexpected(rows.error().display());
  Array groups;
  std::optional<std::int64_t> last_pin;
  for (const db::Row& r : *rows) {
    if (!last_pin || *last_pin != r[0].i) groups.emplace_back(Object{{"people", Array{}}});
    last_pin = r[0].i;
    groups.back().object["people"].array.emplace_back(Object{{"name", r[2].s}, {"user_no", r[1].i}});
  }
  return answer_of(ok_object({{"groups", std::move(groups)}}));
}

SourceAnswer people_cleanup(db::Db& db) {
  auto pin_missing = person_rows(db, kPinMissingSql);
  if (!pin_missing) return std::unexpected(pin_missing.error().display());
  auto card_dropped = person_rows(db, kCardDroppedSql);
  if (!card_dropped) return std::unexpected(card_dropped.error().display());
  std::int64_t switch_pending = 0;
  auto done = db::read_app_setting(db, legacy_migration::kSwitchoverDoneAtKey);
  // Counted only once the switch-over has been recorded, as the item reads it.
  if (done && *done && !(*done)->empty())
    switch_pending = count_or_zero(db, kUnconfirmedRetiredSql) + count_or_zero(db, kUnboundControllersSql);
  return answer_of(ok_object({{"card_dropped", std::move(*card_dropped)},
                              {"pin_missing", std::move(*pin_missing)},
                              {"switch_pending", switch_pending}}));
}

SourceAnswer pending_clear(db::Db& db) {
  auto rows = db.query_rows(kPendingClearSql);
  if (!rows) return std::unexpected(rows.error().display());
  Array devices;
  for (const db::Row& r : *rows) devices.emplace_back(Object{{"count", r[1].i}, {"device", r[0].s}});
  return answer_of(ok_object({{"devices", std::move(devices)}}));
}

// The job list with each pending slot counted once, under its most serious state, in the job of
// its newest row in that state: two jobs waiting on one person at one card machine show it once.
SourceAnswer apply_jobs(db::Db& db) {
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error().display());
    snapshot.emplace(std::move(*tx));
  }
  auto list = parsed(jobs::list_apply_jobs(db));
  if (!list) return list;
  if (!list->is_object() || !list->find("jobs") || list->find("jobs")->kind != Value::Kind::Array) return list;
  Value* jobs = &member(*list, "jobs");
  std::vector<OpenItem> items;
  {
    auto st = db.prepare(kOpenItemsSql);
    if (!st) return std::unexpected(st.error().display());
    TextNumbers device_numbers, kind_numbers, lift_user_numbers;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().display());
      if (!*row) break;
      const std::string state = st->text(7);
      std::size_t rank = 0;
      while (rank < std::size(kStateRanks) && kStateRanks[rank].first != state) ++rank;
      if (rank == std::size(kStateRanks)) continue;
      std::string kind = st->text(4);
      if (kind == "person" || kind == "clear") kind = "person_slot";
      OpenItem item;
      item.id = st->int64(0);
      item.job_id = st->int64(1);
      item.device = device_numbers.of(st->text(2));
      item.user_no = st->int64(3);
      item.kind = kind_numbers.of(std::move(kind));
      item.has_lift_to = !st->is_null(5);
      item.lift_to = item.has_lift_to ? st->int64(5) : 0;
      if (!st->is_null(6)) item.lift_users = lift_user_numbers.of(st->text(6));
      item.rank = rank;
      item.counter = state == "skipped" && st->int64(8) != 0 ? kOfflineWaitCounter : kStateRanks[rank].second;
      items.push_back(item);
    }
  }
  // Per slot, the most serious state first and within it the newest row: the first one counts.
  std::ranges::sort(items, [](const OpenItem& a, const OpenItem& b) {
    if (a.slot() != b.slot()) return a.slot() < b.slot();
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.id > b.id;
  });
  std::unordered_map<std::int64_t, std::array<std::int64_t, std::size(kJobCounters)>> counts;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i == 0 || items[i].slot() != items[i - 1].slot()) ++counts[items[i].job_id][items[i].counter];
  Array kept;
  for (Value& job : jobs->array) {
    const std::int64_t id = job.find("id") ? job.find("id")->as_int64().value_or(0) : 0;
    const auto found = counts.find(id);
    if (found == counts.end()) continue;
    for (std::size_t c = 0; c < std::size(kJobCounters); ++c)
      member(job, kJobCounters[c]) = Value(static_cast<long long>(found->second[c]));
    kept.push_back(std::move(job));
  }
  jobs->array = std::move(kept);
  return list;
}

}  // namespace

void TodoSourceReader::hand_over(TodoSource source, Value document) {
  handed_.insert_or_assign(source, std::move(document));
}

const db::Result<jobs::SyncTally>& TodoSourceReader::sync_tally() {
  if (!tally_) tally_.emplace(jobs::tally_sync_states(db_));
  return *tally_;
}

SourceAnswer TodoSourceReader::operator()(const SourceRequest& request) {
  const TodoSource source = request.source;
  if (auto handed = handed_.extract(source)) return std::move(handed.mapped());
  const std::uint64_t page = request.page > 0 ? static_cast<std::uint64_t>(request.page) : 1;
  switch (source) {
    case TodoSource::people_sync: {
      const auto& tally = sync_tally();
      if (!tally) return std::unexpected(tally.error().display());
      return jobs::people_sync_summary(*tally);
    }
    case TodoSource::pin_duplicates:
      return pin_duplicates(db_);
    case TodoSource::people_cleanup:
      return people_cleanup(db_);
    case TodoSource::pending_clear:
      return pending_clear(db_);
    case TodoSource::event_collection:
      return parsed(event::collection_status(db_));
    case TodoSource::device_status: {
      const auto& tally = sync_tally();
      if (!tally) return std::unexpected(tally.error().display());
      return parsed(jobs::devices_overview(db_, kDeviceWindowHours, *tally));
    }
    case TodoSource::apply_jobs:
      return apply_jobs(db_);
    case TodoSource::fingerprint_jobs:
      return parsed(fingerprints::fingerprint_job_list(db_));
    case TodoSource::backup_status:
      return parsed(backup_restore::backup_schedule_status(db_));
    case TodoSource::update_status:
      return parsed(update::update_status(db_));
    case TodoSource::punch_export_status:
      return punch_export::punch_export_status(db_);
    case TodoSource::team_requests:
      return parsed(attendance::manager_review_queue(db_, scope_.account_id, page, kInboxKindAll, ""));
    case TodoSource::team_attendance_review:
      return parsed(
          attendance::evaluate_attendance_range_scoped(db_, scope_.account_id, request.date, "", kReviewFilter, page));
    case TodoSource::my_requests:
      if (!scope_.linked_user_no) return std::unexpected(std::string(kNotLinkedText));
      return parsed(attendance::self_request_list(db_, *scope_.linked_user_no));
    case TodoSource::overdue_requests:
      return overdue_requests(db_);
    case TodoSource::request_queue:
      return request_queue(db_, request.date, request.kind);
  }
  return std::unexpected(std::string("unknown source"));
}

SourceAnswer read_todo_source(db::Db& db, const TodoScope& scope, const SourceRequest& source) {
  return TodoSourceReader(db, scope)(source);
}

}  // namespace todos
