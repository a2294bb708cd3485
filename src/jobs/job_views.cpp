#include "jobs/job_views.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <unordered_map>

#include "base/json.h"
#include "jobs/apply_model.h"
#include "jobs/door_group_sql.h"

namespace jobs {
namespace {

constexpr std::size_t kNewestJobs = 20;
constexpr int kMaxProblems = 20;

// Items skipped because the card machine was offline, and verified ones the read before writing
// found already equal.
#define OFFLINE_SKIPPED "(i.state='skipped' AND substr(i.msg,1,4)='卡機離線')"
#define UNCHANGED "(i.state='verified' AND substr(i.msg,1,8)='寫入前讀回已相符')"

// The job list counts every item of every job; a join grouped by job would build an index of
// all items on every call, one plain scan tallied here does not.
constexpr std::string_view kJobItemStatesSql =
    "SELECT job_id,state,substr(msg,1,4)='卡機離線' FROM apply_items";
constexpr std::string_view kJobsNewestFirstSql = "SELECT id,label,created_at FROM apply_jobs ORDER BY id DESC";
constexpr std::string_view kOfflineSkipState = "skipped";

constexpr std::string_view kDevicesSql =
    "SELECT r.device_key,COALESCE(d.name,''),COALESCE(d.door_name,''),COALESCE(d.direction,'single'),r.status,"
    "r.pending,r.msg,COUNT(i.id),COUNT(CASE WHEN i.state='verified' THEN 1 END),"
    "COUNT(CASE WHEN " UNCHANGED " THEN 1 END),COUNT(CASE WHEN i.state IN ('queued','running') THEN 1 END),"
    "COUNT(CASE WHEN i.state='paused' THEN 1 END),COUNT(CASE WHEN i.state='review' THEN 1 END),"
    "COUNT(CASE WHEN i.state='failed' THEN 1 END),COUNT(CASE WHEN " OFFLINE_SKIPPED " THEN 1 END),"
    "COUNT(CASE WHEN i.state IN ('skipped','cancelled') AND NOT " OFFLINE_SKIPPED " THEN 1 END),"
    "(d.device_key IS NOT NULL AND " JOBS_NO_DOOR_GROUP_SQL("r.device_key") "),"
    "COUNT(CASE WHEN i.state='resolved' THEN 1 END),d.area "
    "FROM apply_run_devices r LEFT JOIN configured_devices d ON d.device_key=r.device_key "
    "LEFT JOIN apply_items i ON i.job_id=r.job_id AND i.device_key=r.device_key WHERE r.job_id=?1 "
    "GROUP BY r.device_key ORDER BY d.area,d.name,r.device_key";

constexpr std::string_view kProblemsSql =
    "SELECT i.user_no,i.kind,CASE WHEN i.kind='person' THEN u.name END,i.state,i.msg FROM apply_items i "
    "LEFT JOIN users u ON u.user_no=i.user_no WHERE i.job_id=?1 AND i.device_key=?2 "
    "AND (i.state IN ('review','failed','paused') OR (i.state='skipped' AND NOT " OFFLINE_SKIPPED ")) "
    "ORDER BY i.id LIMIT ?3";

#undef OFFLINE_SKIPPED
#undef UNCHANGED

std::string quoted(std::string_view text) { return "\"" + base::json_escape(text) + "\""; }

// The label of an item without a person name, as each view shows it.
std::string_view progress_label(std::string_view kind) {
  auto k = parse_item_kind(kind);
  return k ? kind_label(*k) : std::string_view();
}
std::string_view item_list_label(std::string_view kind) {
  auto k = parse_item_kind(kind);
  if (!k || (*k != ApplyItemKind::clock && *k != ApplyItemKind::timezones && *k != ApplyItemKind::holidays)) return {};
  return kind_label(*k);
}

std::string text_of(const db::Value& v) { return v.type == db::Value::Type::Text ? v.s : std::string(); }

// One job's items by state, as the job list counts them.
struct JobTally {
  std::int64_t queued = 0, running = 0, verified = 0, failed = 0, review = 0, skipped = 0, cancelled = 0, total = 0,
               paused = 0, offline_wait = 0, resolved = 0, unfinished = 0;
  void add(std::string_view state, bool offline_message) {
    ++total;
    if (state == "queued") ++queued;
    else if (state == "running") ++running;
    else if (state == "verified") ++verified;
    else if (state == "failed") ++failed;
    else if (state == "review") ++review;
    else if (state == kOfflineSkipState) ++(offline_message ? offline_wait : skipped);
    else if (state == "cancelled") ++cancelled;
    else if (state == "paused") ++paused;
    else if (state == "resolved") ++resolved;
    if (state != "verified" && state != kOfflineSkipState && state != "cancelled" && state != "resolved") ++unfinished;
  }
};

}  // namespace

db::Result<std::string> list_apply_jobs(db::Db& db) {
  std::optional<db::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  std::unordered_map<std::int64_t, JobTally> tallies;
  {
    auto st = db.prepare(kJobItemStatesSql);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      tallies[st->int64(0)].add(st->text(1), st->int64(2) != 0);
    }
  }
  auto rows = db.query_rows(kJobsNewestFirstSql);
  if (!rows) return std::unexpected(rows.error());
  std::string out = R"({"ok":true,"jobs":[)";
  bool first = true;
  const JobTally none;
  for (std::size_t newest = 0; newest < rows->size(); ++newest) {
    const db::Row& r = (*rows)[newest];
    const auto found = tallies.find(r[0].i);
    const JobTally& t = found == tallies.end() ? none : found->second;
    // Jobs with work left stay listed however old; finished ones only among the newest.
    if (t.unfinished == 0 && newest >= kNewestJobs) continue;
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out),
                   R"({{"id":{},"label":{},"created_at":{},"queued":{},"running":{},"verified":{},"failed":{},)"
                   R"("review":{},"skipped":{},"cancelled":{},"total":{},"paused":{},"offline_wait":{},"resolved":{}}})",
                   r[0].i, quoted(text_of(r[1])), quoted(text_of(r[2])), t.queued, t.running, t.verified, t.failed,
                   t.review, t.skipped, t.cancelled, t.total, t.paused, t.offline_wait, t.resolved);
  }
  out += "]}";
  return out;
}

db::Result<std::string> apply_job_progress_json(db::Db& db, std::int64_t job_id) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto job = db.query_rows("SELECT label,created_at FROM apply_jobs WHERE id=?1", job_id);
  if (!job) return std::unexpected(job.error());
  if (job->empty()) return std::string(kJobNotFoundBody);
  auto rows = db.query_rows(kDevicesSql, job_id);
  if (!rows) return std::unexpected(rows.error());
  std::string out = fmt::format(R"({{"ok":true,"job":{},"label":{},"created_at":{},"devices":[)", job_id,
                                quoted(text_of((*job)[0][0])), quoted(text_of((*job)[0][1])));
  bool first = true;
  for (const auto& r : *rows) {
    const std::string& key = r[0].s;
    auto now = db.query_text("SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state='running' "
                             "ORDER BY id LIMIT 1",
                             job_id, key);
    if (!now) return std::unexpected(now.error());
    auto last = db.query_text("SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 "
                              "AND state NOT IN ('queued','running') ORDER BY id DESC LIMIT 1",
                              job_id, key);
    if (!last) return std::unexpected(last.error());
    std::string problems;
    if (r[11].i + r[12].i + r[13].i + r[15].i > 0) {
      auto items = db.query_rows(kProblemsSql, job_id, key, kMaxProblems);
      if (!items) return std::unexpected(items.error());
      for (const auto& p : *items) {
        if (!problems.empty()) problems += ',';
        const std::string name = p[2].type == db::Value::Type::Text ? p[2].s : std::string(progress_label(p[1].s));
        fmt::format_to(std::back_inserter(problems), R"({{"user_no":{},"name":{},"state":{},"msg":{}}})", p[0].i,
                       quoted(name), quoted(text_of(p[3])), quoted(text_of(p[4])));
      }
    }
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out),
                   R"({{"device":{},"name":{},"door_name":{},"direction":{},"status":{},"pending":{},"msg":{},)"
                   R"("total":{},"verified":{},"unchanged":{},"running":{},"paused":{},"review":{},"failed":{},)"
                   R"("offline":{},"skipped":{},"no_group":{},"last":{},"now":{},"resolved":{},"problems":[{}]}})",
                   quoted(key), quoted(text_of(r[1])), quoted(text_of(r[2])), quoted(text_of(r[3])),
                   quoted(text_of(r[4])), r[5].i, quoted(text_of(r[6])), r[7].i, r[8].i, r[9].i, r[10].i, r[11].i,
                   r[12].i, r[13].i, r[14].i, r[15].i, r[16].i != 0, quoted(last->value_or("")),
                   quoted(now->value_or("")), r[17].i, problems);
  }
  out += "]}";
  return out;
}

db::Result<std::string> list_job_items(db::Db& db, std::int64_t job_id) {
  auto rows = db.query_rows(
      "SELECT i.user_no,i.kind,u.name,i.device_key,COALESCE(d.name,''),i.state,i.msg,i.updated_at FROM apply_items i "
      "LEFT JOIN users u ON u.user_no=i.user_no LEFT JOIN configured_devices d ON d.device_key=i.device_key "
      "WHERE i.job_id=?1 ORDER BY i.user_no,i.device_key",
      job_id);
  if (!rows) return std::unexpected(rows.error());
  std::string out = R"({"ok":true,"items":[)";
  bool first = true;
  for (const auto& r : *rows) {
    if (!first) out += ',';
    first = false;
    const std::string name = r[2].type == db::Value::Type::Text ? r[2].s : std::string(item_list_label(r[1].s));
    fmt::format_to(std::back_inserter(out),
                   R"({{"user_no":{},"name":{},"device":{},"device_name":{},"state":{},"msg":{},"updated_at":{}}})",
                   r[0].i, quoted(name), quoted(text_of(r[3])), quoted(text_of(r[4])), quoted(text_of(r[5])),
                   quoted(text_of(r[6])), quoted(text_of(r[7])));
  }
  out += "]}";
  return out;
}

}  // namespace jobs
