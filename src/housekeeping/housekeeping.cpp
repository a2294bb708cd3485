#include "housekeeping/housekeeping.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "backup_restore/cloud_backup.h"
#include "cloud/cloud_client.h"
#include "cloud/heartbeat.h"
#include "db/settings.h"
#include "housekeeping/member_steps.h"
#include "notify/notify_worker.h"
#include "remote/remote_services.h"

namespace housekeeping {
namespace {

std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool heartbeat_due(const cloud::State& s, std::uint64_t now, bool first_pass) {
  if (first_pass) return true;
  std::uint64_t interval = s.heartbeat_hours == 0 ? kDefaultHeartbeatSeconds : s.heartbeat_hours * 3600;
  if (!s.last_error.empty()) interval = kHeartbeatRetrySeconds;
  return seconds_since(now, s.last_try) >= interval;
}

struct NewestBackup {
  std::string run_date, path;
};

std::optional<NewestBackup> newest_daily_backup(const db::Connect& connect) {
  auto db = connect();
  if (!db) return std::nullopt;
  auto rows = db->query_rows(
      "SELECT r.run_date,b.path FROM scheduled_backup_runs r JOIN migration_backups b ON b.id=r.backup_id "
      "WHERE r.status='ok' ORDER BY r.run_date DESC LIMIT 1");
  if (!rows || rows->empty()) return std::nullopt;
  return NewestBackup{(*rows)[0][0].s, (*rows)[0][1].s};
}

void time_cloud_backup(const std::string& db_path, const db::Connect& connect, const HousekeepingSteps& steps) {
  const std::string base_url = steps.cloud_base_url();
  const std::uint64_t now = db::unix_now();
  auto state = steps.load_cloud_state(db_path);
  if (!state) return;
  if (state->backup_purge && seconds_since(now, state->backup_try_at) >= kCloudBackupRetrySeconds) {
    if (!steps.cloud_backup_purge(db_path, base_url)) {
      std::lock_guard hold(cloud::cloud_state_lock());
      if (auto again = steps.load_cloud_state(db_path)) {
        again->backup_try_at = now;
        (void)steps.save_cloud_state(db_path, *again);
      }
    }
    return;
  }
  if (!state->backup_enabled) return;
  if (!state->backup_error.empty() && seconds_since(now, state->backup_try_at) < kCloudBackupRetrySeconds) return;
  auto newest = newest_daily_backup(connect);
  if (newest && newest->run_date > state->backup_day)
    (void)steps.cloud_backup_upload(db_path, base_url, newest->run_date, newest->path);
}

}  // namespace

HousekeepingSteps default_housekeeping_steps() {
  HousekeepingSteps s;
  s.remote_url_service = remote::remote_url_service;
  s.branch_host_supervisor = remote::branch_host_supervisor;
  s.load_cloud_state = cloud::load_cloud_state;
  s.save_cloud_state = [](const std::string& db_path, const cloud::State& state) -> std::expected<void, std::string> {
    if (auto saved = cloud::save_cloud_state(db_path, state); !saved) return std::unexpected(saved.error().text);
    return {};
  };
  s.send_heartbeat = [](const std::string& db_path, const db::Connect& connect) {
    (void)cloud::send_heartbeat(db_path, connect);  // the outcome is recorded in the cloud state
  };
  s.cloud_base_url = cloud::cloud_base_url;
  s.cloud_backup_purge = [](const std::string& db_path,
                            const std::string& base_url) -> std::expected<void, std::string> {
    if (auto purged = backup_restore::cloud_backup_purge(db_path, base_url); !purged)
      return std::unexpected(purged.error().text);
    return {};
  };
  s.cloud_backup_upload = [](const std::string& db_path, const std::string& base_url, const std::string& run_date,
                             const std::string& file_path) -> std::expected<void, std::string> {
    auto sent = backup_restore::cloud_backup_upload(db_path, base_url, run_date, file_path);
    if (!sent) return std::unexpected(sent.error().text);
    return {};
  };
  s.notify_worker_round = notify::notify_worker_round;
  s.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  s.pause = [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  return s;
}

void housekeeping_pass(const std::string& db_path, const db::Connect& connect, HousekeepingState& state,
                       const HousekeepingSteps& steps) {
  if (auto cloud_state = steps.load_cloud_state(db_path)) {
    if (heartbeat_due(*cloud_state, db::unix_now(), state.first_pass)) steps.send_heartbeat(db_path, connect);
    time_cloud_backup(db_path, connect, steps);
    steps.notify_worker_round(db_path, connect, steps.cloud_base_url(), db::unix_now());
  }
  anonymize_expired_members(connect);
  revoke_ended_members(connect);
  state.first_pass = false;
}

void run_housekeeping(const std::string& db_path, const db::Connect& connect, const HousekeepingSteps& steps) {
  for (const auto& body : {steps.remote_url_service, steps.branch_host_supervisor}) {
    try {
      steps.start_thread([body, db_path] { body(db_path); });
    } catch (const std::system_error&) {
      // Without the thread remote access stays off; housekeeping goes on.
    }
  }
  if (!steps.pause(kFirstPassDelay)) return;
  HousekeepingState state;
  do {
    housekeeping_pass(db_path, connect, state, steps);
  } while (steps.pause(kPassPause));
}

void housekeeping_loop(std::string db_path, db::Connect connect) {
  run_housekeeping(db_path, connect, default_housekeeping_steps());
}

}  // namespace housekeeping
