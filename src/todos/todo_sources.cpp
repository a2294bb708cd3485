// The source reader: forwarded console answers of other areas, and the documents computed here.
#include <map>
#include <set>
#include <tuple>

#include "devices/devices_overview.h"
#include "db/settings.h"
#include "event/collection_status.h"
#include "fingerprints/fingerprint_jobs.h"
#include "jobs/job_views.h"
#include "jobs/sync_state.h"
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
constexpr std::string_view kPinMissingSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM users u JOIN user_access a ON a.user_no = u.user_no "
    "WHERE a.mode = 3 AND COALESCE(u.pin, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' "
    "ORDER BY u.user_no";
constexpr std::string_view kCardDroppedSql =
    "SELECT u.user_no, COALESCE(u.name, '') FROM users u JOIN legacy_card_dropped d ON d.user_no = u.user_no "
    "WHERE COALESCE(u.card_tag, 0) = 0 AND COALESCE(u.employment_status, '') != 'inactive' ORDER BY u.user_no";
constexpr std::string_view kSwitchoverDoneKey = "switchover_done_at";
constexpr std::string_view kUnconfirmedRetiredSql =
    "SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NOT NULL AND model_confirmed = 0";
constexpr std::string_view kUnboundControllersSql = "SELECT COUNT(*) FROM legacy_unbound_controllers";
constexpr std::string_view kPendingClearSql =
    "SELECT device_key, COUNT(DISTINCT user_no) FROM pending_clear WHERE state != 'verified' GROUP BY device_key";
constexpr std::string_view kOpenItemsSql =
    "SELECT job_id, device_key, user_no, kind, lift_to, lift_users, state, msg FROM apply_items "
    "WHERE state IN ('queued','running','review','failed','skipped','paused') "
    "ORDER BY CASE state WHEN 'review' THEN 0 WHEN 'failed' THEN 1 WHEN 'paused' THEN 2 WHEN 'running' THEN 3 "
    "WHEN 'queued' THEN 4 ELSE 5 END, id DESC";

constexpr std::string_view kJobCounters[] = {"queued", "running", "review", "failed", "skipped", "paused", "offline_wait"};
constexpr std::string_view kOfflineSkipPrefix = "卡機離線";

SourceAnswer parsed(const db::Result<std::string>& text) {
  if (!text) return std::unexpected(text.error().display());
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
  auto done = db::read_app_setting(db, kSwitchoverDoneKey);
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
  std::map<std::int64_t, std::map<std::string_view, std::int64_t>> counts;
  auto rows = db.query_rows(kOpenItemsSql);
  if (!rows) return std::unexpected(rows.error().display());
  using Slot = std::tuple<std::string, std::int64_t, std::string, std::optional<std::int64_t>, std::optional<std::string>>;
  std::set<Slot> seen;
  for (const db::Row& r : *rows) {
    const std::string& kind = r[3].s;
    Slot slot{r[1].s, r[2].i, kind == "person" || kind == "clear" ? std::string("person_slot") : kind,
              r[4].is_null() ? std::nullopt : std::optional<std::int64_t>(r[4].i),
              r[5].is_null() ? std::nullopt : std::optional<std::string>(r[5].s)};
    if (!seen.insert(std::move(slot)).second) continue;
    const std::string& state = r[6].s;
    std::string_view name = state;
    if (state == "skipped" && r[7].s.starts_with(kOfflineSkipPrefix)) name = "offline_wait";
    for (std::string_view c : kJobCounters)
      if (c == name) ++counts[r[0].i][c];
  }
  Array kept;
  for (Value& job : jobs->array) {
    const std::int64_t id = job.find("id") ? job.find("id")->as_int64().value_or(0) : 0;
    const auto found = counts.find(id);
    if (found == counts.end()) continue;
    for (std::string_view c : kJobCounters) {
      const auto n = found->second.find(c);
      member(job, c) = Value(static_cast<long long>(n == found->second.end() ? 0 : n->second));
    }
    kept.push_back(std::move(job));
  }
  jobs->array = std::move(kept);
  return list;
}

}  // namespace

SourceAnswer read_todo_source(db::Db& db, const TodoScope&, TodoSource source) {
  switch (source) {
    case TodoSource::people_sync:
      return parsed(jobs::people_sync_overview(db));
    case TodoSource::pin_duplicates:
      return pin_duplicates(db);
    case TodoSource::people_cleanup:
      return people_cleanup(db);
    case TodoSource::pending_clear:
      return pending_clear(db);
    case TodoSource::event_collection:
      return parsed(event::collection_status(db));
    case TodoSource::device_status:
      return parsed(devices::devices_overview(db, kDeviceWindowHours));
    case TodoSource::apply_jobs:
      return apply_jobs(db);
    case TodoSource::fingerprint_jobs:
      return parsed(fingerprints::fingerprint_job_list(db));
  }
  return std::unexpected(std::string("unknown source"));
}

}  // namespace todos
