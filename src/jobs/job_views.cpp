/*
 * Reads the job tables and turns them into JSON: the list of jobs with their counts, the progress
 * of one job by card machine, and the plain items of one job. The list is tallied in code from one
 * scan of the items, while the progress view lets SQL count. Both read with several statements in
 * one transaction, so that their numbers fit together. Some groups are told apart by the opening
 * characters of a message, so those texts and the tests here must change together.
 */
#include "jobs/job_views.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "jobs/apply_model.h"
#include "jobs/door_group_sql.h"
#include "jobs/item_states.h"
#include "jobs/job_rows.h"

namespace jobs {
namespace {

constexpr std::string_view kOfflineSkipState = "skipped";

// Counted over all jobs, newest first, not over those that end up in the list.
constexpr std::size_t kNewestJobs = 20;
// The limit holds for one card machine, not for the whole job; the counts beside the list still
// include the rest.
constexpr int kMaxProblems = 20;

// Items skipped because the card machine was offline, and verified ones the read before writing
// found already equal.
#define OFFLINE_SKIPPED "(i.state='skipped' AND substr(i.msg,1,4)='卡機離線')"
// substr counts characters of a text, not bytes: this literal has 8, the same as kEqualBeforeText.
// The length must follow when the wording changes, or the test no longer matches.
#define UNCHANGED "(i.state='verified' AND substr(i.msg,1,8)='寫入前讀回已相符')"

// The job list counts every item of every job; a join grouped by job would build an index of
// all items on every call, one plain scan tallied here does not.
const std::string kJobItemStatesSql =
    fmt::format("SELECT job_id,state,substr(msg,1,4)='卡機離線',{},{} FROM apply_items", kNeverWrittenSql,
                kRefusedWriteSql);
// The card machines a job found unreachable and what waited there, unless a later job has since
// reached the machine and proved everything it took there (or found nothing to write).
constexpr std::string_view kUnreachedSql =
    "SELECT COUNT(*),COALESCE(SUM(COALESCE(r.pending,0)+(COALESCE(r.msg,'') IN (?2,?3))+(COALESCE(r.msg,'') IN (?2,?4))),0) "
    "FROM apply_run_devices r WHERE r.job_id=?1 AND r.status='offline' AND NOT EXISTS("
    "SELECT 1 FROM apply_run_devices n WHERE n.device_key=r.device_key AND n.job_id>r.job_id AND (n.status='nothing' "
    "OR (n.status='queued' AND NOT EXISTS(SELECT 1 FROM apply_items i WHERE i.device_key=n.device_key "
    "AND i.job_id=n.job_id AND i.state NOT IN ('verified','resolved')))))";
constexpr std::string_view kJobsNewestFirstSql = "SELECT id,label,created_at FROM apply_jobs ORDER BY id DESC";

// apply_job_progress_json reads these columns by position, so a new one belongs at the end. The
// left joins keep a machine without items, with counts of 0 because COUNT skips NULL, and a
// machine no longer configured, with an empty name and direction single. Queued and running items
// share one count, and so do skipped and cancelled ones, apart from the offline skips.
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

// Items skipped because the machine was offline are left out, as they have a count of their own.
// The person's name is taken only for person items; for other kinds it is NULL and the caller puts
// in a label.
constexpr std::string_view kProblemsSql =
    "SELECT i.user_no,i.kind,CASE WHEN i.kind='person' THEN u.name END,i.state,i.msg FROM apply_items i "
    "LEFT JOIN users u ON u.user_no=i.user_no WHERE i.job_id=?1 AND i.device_key=?2 "
    "AND (i.state IN ('review','failed','paused') OR (i.state='skipped' AND NOT " OFFLINE_SKIPPED ")) "
    "ORDER BY i.id LIMIT ?3";

#undef OFFLINE_SKIPPED
#undef UNCHANGED

// The label of an item without a person name, as each view shows it.
std::string_view progress_label(std::string_view kind) {
  // A kind that cannot be parsed gives an empty label instead of an error.
  auto k = parse_item_kind(kind);
  return k ? kind_label(*k) : std::string_view();
}
// Narrower than progress_label: kinds other than the clock, time zones and holidays get no label
// here and show an empty name.
std::string_view item_list_label(std::string_view kind) {
  auto k = parse_item_kind(kind);
  if (!k || (*k != ApplyItemKind::clock && *k != ApplyItemKind::timezones && *k != ApplyItemKind::holidays)) return {};
  return kind_label(*k);
}

// NULL and numbers become an empty string, so the JSON member is a string in any case.
std::string text_of(const db::Value& v) { return v.type == db::Value::Type::Text ? v.s : std::string(); }

}  // namespace

// Adds one item. The unsent and refused counts come on top of the state's own count, so they must
// not be summed with it: a failed item that was not written raises total, unsent_failed, failed
// and unfinished by one each.
void JobTally::add(std::string_view state, bool offline_message, bool never_written, bool refused) {
  ++total;
  // kNeverWrittenSql matches only failed and skipped items, so whatever is not failed here is
  // skipped.
  if (never_written) ++(state == "failed" ? unsent_failed : unsent_skipped);
  if (refused) ++refused_failed;
  if (state == "queued") ++queued;
  else if (state == "running") ++running;
  else if (state == "verified") ++verified;
  else if (state == "failed") ++failed;
  else if (state == "review") ++review;
  else if (state == kOfflineSkipState) ++(offline_message ? offline_wait : skipped);
  else if (state == "cancelled") ++cancelled;
  else if (state == "paused") ++paused;
  else if (state == "resolved") ++resolved;
  // Failed, review and paused items count as unfinished like queued and running ones, and so would
  // a state not named above. An item skipped offline does not, so it alone does not keep an old
  // job listed.
  if (state != "verified" && state != kOfflineSkipState && state != "cancelled" && state != "resolved") ++unfinished;
}

db::Result<std::vector<ListedJob>> listed_apply_jobs(db::Db& db) {
  std::optional<db::Tx> snapshot;
  // A caller's open transaction is used as it is; otherwise one is begun and held until the
  // return, so the tally, the job list and the unreached counts see the same data.
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  std::unordered_map<std::int64_t, JobTally> tallies;
  {
    // The inner block ends the statement before the queries that follow.
    auto st = db.prepare(kJobItemStatesSql);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // Rows come in no particular job order; the first item of a job creates its tally with
      // zeros.
      tallies[st->int64(0)].add(st->text(1), st->int64(2) != 0, st->int64(3) != 0, st->int64(4) != 0);
    }
  }
  auto rows = db.query_rows(kJobsNewestFirstSql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ListedJob> out;
  // The index is the job's place among all jobs: a finished job at index 19 is kept, one at index
  // 20 is left out. The loop goes on after that, because an older job may still have unfinished
  // items.
  for (std::size_t newest = 0; newest < rows->size(); ++newest) {
    const db::Row& r = (*rows)[newest];
    const auto found = tallies.find(r[0].i);
    // A job without items gets an empty tally and so counts as finished.
    const JobTally t = found == tallies.end() ? JobTally{} : found->second;
    // Jobs with work left stay listed however old; finished ones only among the newest.
    if (t.unfinished == 0 && newest >= kNewestJobs) continue;
    out.push_back(ListedJob{r[0].i, text_of(r[1]), text_of(r[2]), t});
  }
  // Read for the listed jobs only: the run rows are kept for every job ever made.
  for (ListedJob& job : out) {
    // The messages add to the pending people: a row with 5 pending counts 7 with
    // kZonesAndLiftWaiting, which is in both IN lists, and 6 with kZonesWaiting or kLiftWaiting.
    // insert_run_row's callers must therefore use these constants unchanged.
    auto unreached = db.query_rows(kUnreachedSql, job.id, kZonesAndLiftWaiting, kZonesWaiting, kLiftWaiting);
    if (!unreached) return std::unexpected(unreached.error());
    // An aggregate without GROUP BY returns one row even when nothing matches, so front() has a
    // row to read.
    job.tally.unreached_devices = unreached->front()[0].i;
    job.tally.unreached = unreached->front()[1].i;
  }
  return out;
}

db::Result<base::Document> list_apply_jobs(db::Db& db) {
  auto jobs = listed_apply_jobs(db);
  if (!jobs) return std::unexpected(jobs.error());
  std::string written;
  base::json::Writer w(written);
  w.open_array();
  for (const ListedJob& job : *jobs) {
    const JobTally& t = job.tally;
    w.open_object()
        .member("id", job.id)
        .member("label", job.label)
        .member("created_at", job.created_at)
        .member("queued", t.queued)
        .member("running", t.running)
        .member("verified", t.verified)
        .member("failed", t.failed)
        .member("review", t.review)
        .member("skipped", t.skipped)
        .member("cancelled", t.cancelled)
        .member("total", t.total)
        .member("paused", t.paused)
        .member("offline_wait", t.offline_wait)
        .member("resolved", t.resolved)
        .member("unsent_failed", t.unsent_failed)
        .member("unsent_skipped", t.unsent_skipped)
        .member("unreached_devices", t.unreached_devices)
        .member("unreached", t.unreached)
        .close_object();
  }
  w.close_array();
  // The array text is moved into the answer, so it must be closed first and the writer not used
  // afterwards.
  return base::answer_with_ok(true, base::json::ordered({{"jobs", base::json::written(std::move(written))}}));
}

// An unknown job gives an empty optional, which the caller can tell from a database error.
db::Result<std::optional<base::Document>> apply_job_progress_json(db::Db& db, std::int64_t job_id) {
  // Begun without asking for an open transaction, as listed_apply_jobs does, so call this with
  // none open.
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto job = db.query_rows("SELECT label,created_at FROM apply_jobs WHERE id=?1", job_id);
  if (!job) return std::unexpected(job.error());
  if (job->empty()) return std::nullopt;
  auto rows = db.query_rows(kDevicesSql, job_id);
  if (!rows) return std::unexpected(rows.error());
  std::string written;
  base::json::Writer w(written);
  w.open_array();
  for (const auto& r : *rows) {
    const std::string& key = r[0].s;
    // The running item with the lowest id supplies the text; without one the member is empty.
    auto now = db.query_text("SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state='running' "
                             "ORDER BY id LIMIT 1",
                             job_id, key);
    if (!now) return std::unexpected(now.error());
    // The newest by id, not by time of change. Only queued and running items are excluded, so a
    // paused or cancelled item can supply this text.
    auto last = db.query_text("SELECT msg FROM apply_items WHERE job_id=?1 AND device_key=?2 "
                              "AND state NOT IN ('queued','running') ORDER BY id DESC LIMIT 1",
                              job_id, key);
    if (!last) return std::unexpected(last.error());
    w.open_object()
        .member("device", key)
        .member("name", text_of(r[1]))
        .member("door_name", text_of(r[2]))
        .member("direction", text_of(r[3]))
        .member("status", text_of(r[4]))
        .member("pending", r[5].i)
        .member("msg", text_of(r[6]))
        .member("total", r[7].i)
        .member("verified", r[8].i)
        .member("unchanged", r[9].i)
        .member("running", r[10].i)
        .member("paused", r[11].i)
        .member("review", r[12].i)
        .member("failed", r[13].i)
        .member("offline", r[14].i)
        .member("skipped", r[15].i)
        .member("no_group", r[16].i != 0)
        .member("last", last->value_or(""))
        .member("now", now->value_or(""))
        .member("resolved", r[17].i)
        .open_array("problems");
    // Spares the query for machines without trouble. The last count includes cancelled items,
    // which kProblemsSql does not select, so the list can still come out empty.
    if (r[11].i + r[12].i + r[13].i + r[15].i > 0) {
      auto items = db.query_rows(kProblemsSql, job_id, key, kMaxProblems);
      if (!items) return std::unexpected(items.error());
      for (const auto& p : *items) {
        // A person item whose user no longer exists has no name either and falls back to the label
        // of its kind.
        const std::string name = p[2].type == db::Value::Type::Text ? p[2].s : std::string(progress_label(p[1].s));
        w.open_object()
            .member("user_no", p[0].i)
            .member("name", name)
            .member("state", text_of(p[3]))
            .member("msg", text_of(p[4]))
            .close_object();
      }
    }
    // The problems array was opened whether or not there were any, so it is closed here in both
    // cases.
    w.close_array().close_object();
  }
  w.close_array();
  return base::answer_with_ok(true, base::json::ordered({{"job", job_id},
                                                         {"label", text_of((*job)[0][0])},
                                                         {"created_at", text_of((*job)[0][1])},
                                                         {"devices", base::json::written(std::move(written))}}));
}

// Unlike the progress view, an unknown job gives an empty list here, not an empty optional. The
// left joins keep items whose user or card machine is gone.
db::Result<base::Document> list_job_items(db::Db& db, std::int64_t job_id) {
  auto rows = db.query_rows(
      "SELECT i.user_no,i.kind,u.name,i.device_key,COALESCE(d.name,''),i.state,i.msg,i.updated_at FROM apply_items i "
      "LEFT JOIN users u ON u.user_no=i.user_no LEFT JOIN configured_devices d ON d.device_key=i.device_key "
      "WHERE i.job_id=?1 ORDER BY i.user_no,i.device_key",
      job_id);
  if (!rows) return std::unexpected(rows.error());
  std::string written;
  base::json::Writer w(written);
  w.open_array();
  for (const auto& r : *rows) {
    // The name is joined by user_no whatever the item's kind; the label is used only when that
    // join finds no name.
    const std::string name = r[2].type == db::Value::Type::Text ? r[2].s : std::string(item_list_label(r[1].s));
    w.open_object()
        .member("user_no", r[0].i)
        .member("name", name)
        .member("device", text_of(r[3]))
        .member("device_name", text_of(r[4]))
        .member("state", text_of(r[5]))
        .member("msg", text_of(r[6]))
        .member("updated_at", text_of(r[7]))
        .close_object();
  }
  w.close_array();
  return base::answer_with_ok(true, base::json::ordered({{"items", base::json::written(std::move(written))}}));
}

}  // namespace jobs
