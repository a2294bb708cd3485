/*
 * Reports finished installation runs to the cloud and starts automatic installs from an endless
 * background loop. update_worker gives run_update_worker a real sleep and a condition that is
 * always true; the loop settles leftovers once through worker_start_up, then calls worker_pass
 * after each pause. A pass opens its own connection, reads the settings and one clock value, and
 * passes them to report_step and then to check_and_install_step. The loop keeps nothing in memory
 * between passes: the report cursor, retry times and pending mark are app settings, so they
 * outlast a restart.
 */
#include "update/update_worker.h"

#include <filesystem>
#include <thread>

#include "base/json.h"
#include "base/parse.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "base/utf8.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/update.h"
#include "update/update_check.h"
#include "update/update_settings.h"
#include "update/update_status.h"

namespace update {
namespace {

// ?1 is the running version, ?2 the finish time and ?3 the cutoff. The cutoff spares recent runs:
// at now=10000 a run started at 9399 is settled, one started at 9400 stays 'applying'.
constexpr const char* kReconcileSql =
    "UPDATE update_runs SET state=CASE WHEN to_version=?1 THEN 'success' ELSE 'unknown' END,\n"
    "         detail='更新程式未回報結果，依目前執行版本判定',finished_at=?2\n"
    "         WHERE state='applying' AND started_at<?3";
constexpr const char* kExpiredProbationSql =
    "DELETE FROM app_settings WHERE key='update_probation_until' AND CAST(value AS INTEGER)<?1";
// Id order matters because report_runs stores the last id it sent as its cursor. A backlog of more
// than 20 runs takes several passes.
constexpr const char* kUnreportedSql =
    "SELECT id,from_version,to_version,state,detail,COALESCE(finished_at,started_at) FROM update_runs "
    "WHERE id>?1 ORDER BY id LIMIT 20";
constexpr std::string_view kReportPath = "/api/v1/update/report";
constexpr std::string_view kApplying = "applying";
constexpr std::string_view kInstalled = "installed";

constexpr std::int64_t kStaleRunSeconds = 600;
// Compared with ">", so a check falls due once 21600 seconds, six hours, have passed.
constexpr std::int64_t kCheckAfterSeconds = 21599;
constexpr std::int64_t kAttemptSpacingSeconds = 300;
constexpr int kWindowMinutes = 60;
constexpr int kDayMinutes = 1440;
constexpr std::int64_t kForcedAfterSeconds = 86400;
constexpr std::int64_t kReportRetrySeconds = 900;
constexpr std::size_t kReasonChars = 300;

// Never negative: after the clock is set back, a stored time in the future counts as zero seconds
// ago.
std::int64_t since(std::int64_t now, std::int64_t then) { return now > then ? now - then : 0; }

// A failed read, a missing setting and an unreadable number all give 0. For a stored time that
// means long ago, for the report cursor it means starting from the first run.
std::int64_t setting_i64(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  if (!v || !*v) return 0;
  return base::parse_i64(**v).value_or(0);
}

// "%H:%M": one or two digits each.
std::optional<int> window_minutes(std::string_view w) {
  // Gives minutes since midnight: "08:30" is 510 and "8:5" is 485, while "24:00" and "123:4" give
  // none.
  auto colon = w.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = base::parse_u64(w.substr(0, colon));
  auto m = base::parse_u64(w.substr(colon + 1));
  if (colon == 0 || colon > 2 || w.size() - colon - 1 == 0 || w.size() - colon - 1 > 2) return std::nullopt;
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

// True when the step failed and the report must wait.
bool report_runs(db::Db& db, const cloud::State& state) {
  // Sends the runs after the cursor in one request, then moves the cursor to the last run sent.
  const std::int64_t through = setting_i64(db, kReportedThroughKey);
  auto rows = db.query_rows(kUnreportedSql, through);
  if (!rows) return true;
  base::json::Array reports;
  std::int64_t last = through;
  for (const auto& r : *rows) {
    const std::string run_state = r[3].s;
    // Stops here instead of skipping: if the cursor passed an unfinished run, that run's result
    // would never be reported.
    if (run_state == kApplying) break;
    base::json::Object o;
    o["from"] = r[1].s;
    o["to"] = r[2].s;
    o["result"] = run_state == kRunSuccess ? std::string(kInstalled) : run_state;
    o["reason"] = std::string(base::utf8_prefix(r[4].s, kReasonChars));
    o["at"] = static_cast<long long>(r[5].i);
    reports.emplace_back(std::move(o));
    last = r[0].i;
  }
  // Nothing to send is no failure, so no request is made and no retry time is set.
  if (reports.empty()) return false;
  base::json::Object body;
  body["platform"] = std::string(platform::build_platform_name());
  body["reports"] = std::move(reports);
  auto answer = cloud::cloud_post(cloud::cloud_base_url(), kReportPath, &state, base::json::Value(std::move(body)));
  if (!answer || !cloud::answer_ok(*answer)) return true;
  // The cursor moves only after the cloud has accepted the reports. If this write fails, the same
  // runs are sent again later, so a run can arrive more than once.
  return !write_update_setting(db, kReportedThroughKey, std::to_string(last));
}

// After a failure, passes skip this step for 900 seconds. The retry time is not erased on success;
// it just falls into the past. Without a readable cloud state the step ends and sets no retry
// time.
void report_step(db::Db& db, const std::string& db_path, std::int64_t now) {
  if (auto v = db::read_app_setting(db, kReportRetryAtKey); v && *v) {
    if (auto at = base::parse_i64(**v); at && *at > now) return;
  }
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return;
  if (report_runs(db, *state)) (void)write_update_setting(db, kReportRetryAtKey, std::to_string(now + kReportRetrySeconds));
}

void check_and_install_step(db::Db& db, const db::Connect& connect, const std::string& db_path,
                            const UpdateSettings& settings, std::int64_t now) {
  if (settings.mode == kModeOff) return;
  if (!cloud::load_cloud_state(db_path)) return;
  // The result is dropped because the install below works from the stored update, which may also
  // come from an earlier check. Modes other than auto end after this check.
  if (since(now, setting_i64(db, kLastCheckKey)) > kCheckAfterSeconds) (void)check_for_update(connect, db_path);
  if (settings.mode != kModeAuto || install_status().busy) return;
  // The attempt time is written before the install is started, so a start that fails also waits
  // these 300 seconds.
  if (since(now, setting_i64(db, kLastAttemptKey)) < kAttemptSpacingSeconds) return;
  if (now < setting_i64(db, kRetryAtKey)) return;

  std::optional<std::string> blocked;
  if (auto b = db::read_app_setting(db, kBlockedVersionKey); b) blocked = *b;
  auto install_id = ensure_install_id(db);
  if (!install_id) return;
  auto stored = load_stored_update(db);
  if (!stored || !*stored) return;
  const UpdateManifest& m = (*stored)->manifest;
  if (!update_eligible(m, blocked, *install_id)) return;

  bool forced = false;
  std::optional<std::string> pending;
  if (auto p = db::read_app_setting(db, kPendingSinceKey); p) pending = *p;
  std::optional<std::int64_t> pending_at;
  // The mark has the form version@seconds, such as "1.4.0@1700000000". It counts only for the
  // version now on offer, so a newer version starts its own waiting time.
  if (pending) {
    auto at = pending->find('@');
    if (at != std::string::npos && pending->substr(0, at) == m.version) pending_at = base::parse_i64(pending->substr(at + 1));
  }
  // The first pass that sees a version writes the mark and still obeys the window. A day after
  // that mark, the install no longer waits for the window.
  if (pending_at) {
    forced = since(now, *pending_at) >= kForcedAfterSeconds;
  } else {
    (void)write_update_setting(db, kPendingSinceKey, m.version + "@" + std::to_string(now));
  }
  if (!forced) {
    auto window = window_minutes(settings.window);
    // An unreadable window holds the install back until it is forced.
    if (!window) return;
    const auto local = platform::to_local(platform::WallClock::time_point(std::chrono::seconds(now)));
    // Minutes since the window last opened, wrapped over midnight. With a window at 23:30 (1410)
    // and local time 00:10 (10), -1400 + 1440 gives 40, which is inside the 60 minutes.
    int delta = local.hour * 60 + local.minute - *window;
    if (delta < 0) delta += kDayMinutes;
    if (delta >= kWindowMinutes) return;
  }
  (void)write_update_setting(db, kLastAttemptKey, std::to_string(now));
  (void)start_update_install(connect, db_path, kTriggerAuto);
}

}  // namespace

// The helper file is removed even when no connection could be opened. The results of all three
// clean-up steps are ignored, so none of them keeps the loop from starting.
void worker_start_up(const db::Connect& connect, const std::string& db_path) {
  if (auto db = connect()) {
    const auto now = static_cast<std::int64_t>(db::unix_now());
    (void)db->run(kReconcileSql, std::string(running_version()), now, now > kStaleRunSeconds ? now - kStaleRunSeconds : 0);
    (void)db->run(kExpiredProbationSql, now);
  }
  (void)platform::host_file_writes().remove_file(
      (std::filesystem::path(update_folder(db_path)) / std::string(kHelperFile)).string());
}

// Both steps share one `now`, so their time comparisons agree within a pass.
void worker_pass(const db::Connect& connect, const std::string& db_path) {
  auto db = connect();
  if (!db) return;
  auto settings = read_update_settings(*db);
  if (!settings) return;
  const auto now = static_cast<std::int64_t>(db::unix_now());
  report_step(*db, db_path, now);
  check_and_install_step(*db, connect, db_path, *settings, now);
}

void run_update_worker(const db::Connect& connect, const std::string& db_path,
                       const std::function<void(std::chrono::seconds)>& pause,
                       const std::function<bool()>& keep_going) {
  worker_start_up(connect, db_path);
  while (keep_going()) {
    pause(kWorkerPassInterval);
    // Asked again after the pause, so that a stop during the wait does not run one more pass.
    if (!keep_going()) return;
    worker_pass(connect, db_path);
  }
}

// The arguments are taken by value, which keeps the references used by the loop valid for as long
// as it runs.
void update_worker(db::Connect connect, std::string db_path) {
  run_update_worker(
      connect, db_path, [](std::chrono::seconds d) { std::this_thread::sleep_for(d); }, [] { return true; });
}

}  // namespace update
