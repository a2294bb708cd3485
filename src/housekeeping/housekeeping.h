// The housekeeping loop: remote access, notifications, member revocation, cloud heartbeat and backups.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "cloud/cloud_state.h"
#include "db/connect.h"

namespace housekeeping {

inline constexpr std::chrono::seconds kFirstPassDelay{30};
inline constexpr std::chrono::seconds kPassPause{60};
inline constexpr std::uint64_t kHeartbeatRetrySeconds = 900;
inline constexpr std::uint64_t kDefaultHeartbeatSeconds = 21600;
inline constexpr std::uint64_t kCloudBackupRetrySeconds = 3600;

// What a pass calls of other subsystems; tests put fakes here.
struct HousekeepingSteps {
  std::function<void(const std::string& db_path)> remote_url_service;
  std::function<void(const std::string& db_path)> branch_host_supervisor;
  std::function<std::optional<cloud::State>(const std::string& db_path)> load_cloud_state;
  std::function<std::expected<void, std::string>(const std::string& db_path, const cloud::State& state)>
      save_cloud_state;
  std::function<void(const std::string& db_path, const db::Connect& connect)> send_heartbeat;
  std::function<std::string()> cloud_base_url;
  std::function<std::expected<void, std::string>(const std::string& db_path, const std::string& base_url)>
      cloud_backup_purge;
  std::function<std::expected<void, std::string>(const std::string& db_path, const std::string& base_url,
                                                 const std::string& run_date, const std::string& file_path)>
      cloud_backup_upload;
  std::function<void(const std::string& db_path, const db::Connect& connect, const std::string& base_url,
                     std::uint64_t now)>
      notify_worker_round;
  // Starts a thread that is never joined.
  std::function<void(std::function<void()> body)> start_thread;
  // Waits; false ends the loop (only tests stop it).
  std::function<bool(std::chrono::seconds)> pause;
};
HousekeepingSteps default_housekeeping_steps();

struct HousekeepingState {
  bool first_pass = true;  // a heartbeat always goes out on the first pass
};

// One pass: heartbeat, cloud backup timing, notifications, anonymising, revocation.
void housekeeping_pass(const std::string& db_path, const db::Connect& connect, HousekeepingState& state,
                       const HousekeepingSteps& steps);

// Starts the remote-access threads, waits 30 s, then runs a pass every 60 s while `pause` agrees.
void run_housekeeping(const std::string& db_path, const db::Connect& connect, const HousekeepingSteps& steps);

// Thread body: the 60-second housekeeping loop.
void housekeeping_loop(std::string db_path, db::Connect connect);

}  // namespace housekeeping
