/*
 * Builds the JSON answer for one month's payroll versions, newest first, with the sign-off, the
 * reviewers and the previous month's figures. `payroll_runs_view` checks each stored snapshot
 * against its hash before parsing it, and one bad version refuses the whole answer. Only a newest
 * version still in preview gets stale reasons; `view_staleness` keeps these in a map shared by all
 * threads and reuses them while the database's change stamp stays the same. The previous month is
 * only a comparison, so a bad snapshot there gives null instead of a refusal.
 */
#include "payroll/runs_view.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/person_login.h"
#include "base/json.h"
#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_runs.h"
#include "payroll/publish_signoff.h"
#include "payroll/run_staleness.h"

namespace payroll {
namespace {

namespace json = base::json;

// Columns are read by position in `payroll_runs_view`. The descending order matters: the first row
// is taken as the newest version.
constexpr std::string_view kRunsSql =
    "SELECT id,version,status,snapshot_json,snapshot_sha256,created_at,COALESCE(approved_at,''),reopen_reason,"
    "created_by,published_at,published_by FROM payroll_runs WHERE month=?1 ORDER BY version DESC";
constexpr std::string_view kReadsSql = "SELECT COUNT(*) FROM payroll_payslip_reads WHERE run_id=?1";
// A reopened version still counts as finalized for the comparison; a preview does not.
constexpr std::string_view kPreviousSql =
    "SELECT version,snapshot_json,snapshot_sha256 FROM payroll_runs WHERE month=?1 AND status IN ('approved','reopened') "
    "ORDER BY version DESC LIMIT 1";
constexpr std::string_view kTamperedTemplate = "薪資版本 v{} 快照完整性驗證失敗；已停止顯示";
constexpr std::string_view kUnreadableTemplate = "薪資版本 v{} 快照格式無效";

constexpr std::string_view kStampSql = "SELECT stamp FROM payroll_change_watch WHERE id=1";
// Bounds the number of entries in `g_kept`, which would otherwise gain one for each preview
// viewed.
constexpr std::size_t kKeptStalenesses = 256;

// The staleness worked out per database file and payroll version, with the stamp it was read at.
struct KeptStaleness {
  std::int64_t stamp = 0;
  std::vector<std::string> reasons;
};
using StalenessKey = std::pair<std::string, std::int64_t>;

// Guards `g_kept` only, and is not held while a staleness is being computed, so a slow computation
// does not hold up other views.
std::mutex g_kept_mutex;
std::map<StalenessKey, KeptStaleness> g_kept;
// Atomic because it is raised outside the lock.
std::atomic<std::int64_t> g_computations{0};

// Runs inside the view's read of the versions, so the stamp and what the staleness reads come
// from one snapshot of the database.
Outcome<std::vector<std::string>> view_staleness(db::Db& db, std::int64_t run_id) {
  const std::string file = db.main_file_name().value_or("");
  auto stamp = db.query_int(kStampSql);
  if (!stamp) return db::refused(stamp.error());
  // A database in memory has no name to tell it from another one.
  const bool keep = !file.empty() && stamp->has_value();
  StalenessKey key{file, run_id};
  if (keep) {
    std::lock_guard lock(g_kept_mutex);
    // An entry counts only for the very stamp it was computed at: kept at 41 and read at 42, it is
    // computed again and replaced below.
    if (auto it = g_kept.find(key); it != g_kept.end() && it->second.stamp == **stamp) return it->second.reasons;
  }
  ++g_computations;
  // Two threads may both miss and compute the same version. The later one overwrites the entry; if
  // it held an older stamp, the next view just misses again.
  auto reasons = payroll_run_staleness(db, run_id);
  // A refusal is returned but not kept, so the next view tries again.
  if (!reasons || !keep) return reasons;
  std::lock_guard lock(g_kept_mutex);
  // A full map is emptied as a whole instead of tracking which entry is oldest. Replacing a key
  // already present adds nothing, so it does not trigger this.
  if (g_kept.size() >= kKeptStalenesses && !g_kept.contains(key)) g_kept.clear();
  g_kept[key] = KeptStaleness{**stamp, *reasons};
  return reasons;
}

// Only a JSON true excludes a person; a missing member or another type does not.
bool excluded(const json::Value& person) {
  const json::Value* e = person.find("excluded");
  return e && e->kind == json::Value::Kind::Bool && e->boolean;
}

// Goes by the number's text: 12 passes, while 12.0 and 1e3 do not.
bool integer_member(const json::Value& person, std::string_view name) {
  const json::Value* v = person.find(name);
  return v && v->kind == json::Value::Kind::Number && v->text.find_first_of(".eE") == std::string::npos;
}

// The pointer leads into the snapshot and is valid only while that value exists and is not moved
// from. Null means no usable list, which callers treat as nobody.
const json::Array* people_of(const json::Value& snapshot) {
  const json::Value* p = snapshot.find("people");
  return p && p->kind == json::Value::Kind::Array ? &p->array : nullptr;
}

// Counts people who are not excluded and have an integer `person_id`; the truth value adds 0 or 1.
std::int64_t recipients(const json::Value& snapshot) {
  std::int64_t n = 0;
  if (const json::Array* people = people_of(snapshot))
    for (const json::Value& p : *people) n += !excluded(p) && integer_member(p, "person_id");
  return n;
}

std::string previous_month_text(std::chrono::year_month ym) {
  // Subtracting a month carries over the year: 2025-01 gives 2024-12.
  const std::chrono::year_month prev = ym - std::chrono::months{1};
  return fmt::format("{:04}-{:02}", static_cast<int>(prev.year()), static_cast<unsigned>(prev.month()));
}

// The previous month's finalized figures; a missing, altered or unreadable version only leaves
// the comparison out.
Outcome<json::Value> previous_month(db::Db& db, const std::string& month) {
  auto st = db.prepare(kPreviousSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return json::Value();
  const std::string text = st->text(1);
  // The hash is taken over the stored text itself, so it has to be checked before parsing; a
  // mismatch only drops the comparison.
  if (crypto::sha256_hex(text) != st->text(2)) return json::Value();
  auto snapshot = json::parse(text);
  if (!snapshot) return json::Value();
  json::Array people;
  if (const json::Array* list = people_of(*snapshot))
    for (const json::Value& p : *list) {
      if (excluded(p)) continue;
      json::Object entry;
      // A missing member is written as null, so every entry has the same four members.
      for (std::string_view name : {"user_no", "person_id", "gross", "net"}) {
        const json::Value* v = p.find(name);
        entry[std::string(name)] = v ? *v : json::Value();
      }
      people.emplace_back(std::move(entry));
    }
  return json::Value(json::Object{{"month", month}, {"people", std::move(people)}, {"version", st->int64(0)}});
}

}  // namespace

std::int64_t payroll_runs_view_staleness_computations() { return g_computations.load(); }

// The statement over the versions stays open throughout the loop, which keeps the nested reads on
// the same database snapshot in SQLite.
Outcome<std::string> payroll_runs_view(db::Db& db, std::string_view month) {
  auto ym = parse_year_month(month);
  if (!ym) return std::unexpected(ym.error());

  auto st = db.prepare(kRunsSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto reads = db.prepare(kReadsSql);
  if (!reads) return db::refused(reads.error());
  json::Array runs;
  bool first = true;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const std::int64_t id = st->int64(0);
    const std::int64_t version = st->int64(1);
    const std::string status = st->text(2);
    const std::string text = st->text(3);
    const std::string digest = st->text(4);
    if (crypto::sha256_hex(text) != digest)
      return refuse(RefusalKind::stored_invalid, fmt::format(kTamperedTemplate, version));
    auto snapshot = json::parse(text);
    if (!snapshot) return refuse(RefusalKind::stored_invalid, fmt::format(kUnreadableTemplate, version));
    json::Array stale;
    // A preview that is not the newest version gets an empty list, as does any version in another
    // status.
    if (first && status == "preview") {
      auto reasons = view_staleness(db, id);
      if (!reasons) return std::unexpected(reasons.error());
      stale.assign(reasons->begin(), reasons->end());
    }
    first = false;
    // One count statement serves all versions and must be reset before the next id can be bound.
    if (auto r = reads->reset(); !r) return db::refused(r.error());
    if (auto b = reads->bind_all(id); !b) return db::refused(b.error());
    auto counted = reads->step();
    if (!counted) return db::refused(counted.error());
    const std::int64_t read_count = *counted ? reads->int64(0) : 0;
    // The recipients have to be counted here, before the snapshot is moved into the entry below.
    json::Object publish{{"published_at", st->opt_text(9)},
                         {"published_by", st->opt_int64(10)},
                         {"read_count", read_count},
                         {"recipients", recipients(*snapshot)}};
    json::Object entry{
        {"approved_at", st->text(6)},
        {"created_at", st->text(5)},
        {"created_by", st->int64(8)},
        {"id", id},
        {"publish", std::move(publish)},
        {"reopen_reason", st->text(7)},
        {"sha256", digest},
        {"stale_reasons", std::move(stale)},
        {"status", status},
        {"version", version},
    };
    // Moved in, not listed: a braced list copies its members, and a snapshot is megabytes.
    entry.emplace("snapshot", std::move(*snapshot));
    runs.emplace_back(std::move(entry));
  }

  auto reviewers = read_payroll_reviewers(db);
  if (!reviewers) return std::unexpected(reviewers.error());
  auto signoff = read_publish_signoff(db);
  if (!signoff) return db::refused(signoff.error());
  const bool self_approve = auth::read_single_admin_self_approve(db);
  auto previous = previous_month(db, previous_month_text(*ym));
  if (!previous) return std::unexpected(previous.error());

  json::Array pending(reviewers->pending_password.begin(), reviewers->pending_password.end());
  json::Object answer{
      {"month", std::string(month)},
      {"ok", true},
      {"payroll_reviewer_count", reviewers->ready},
      {"pending_password_reviewers", std::move(pending)},
      {"publish_signoff", *signoff ? std::move(**signoff) : json::Value()},
      {"single_admin_self_approve", self_approve},
  };
  answer.emplace("previous_month", std::move(*previous));
  answer.emplace("runs", std::move(runs));
  return json::dump(json::Value(std::move(answer)));
}

}  // namespace payroll
