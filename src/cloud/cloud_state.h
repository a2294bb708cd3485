// The cloud state of this site, kept as `cloud.json` beside the database: the cloud identity
// (`site_id` and `secret`, which make the site token), the contact address, and the settings
// and bookkeeping of every feature that works with the central cloud service. There is no
// cache: every user loads the file afresh; a change loads, edits the copy and saves it whole
// while holding `cloud_state_lock()`.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"

namespace cloud {

inline constexpr std::string_view kCloudStateFile = "cloud.json";
inline constexpr std::string_view kCloudStateWriteFailed = "無法寫入雲端服務設定：";

// The remote-login policy that the cloud pushes.
struct RemoteLoginPolicy {
  std::uint32_t code_minutes = 10;
  std::uint32_t code_attempts = 5;
  std::uint32_t remember_days = 30;
  std::uint32_t login_fail_limit = 5;
  std::uint32_t login_lock_minutes = 15;
  bool operator==(const RemoteLoginPolicy&) const = default;
};

// The object form (other member names skipped), or the array form of up to five numbers in
// member order; none when a value is not an unsigned 32-bit number or the array is too long.
std::optional<RemoteLoginPolicy> parse_remote_login_policy(const base::json::Value& v);

// The members in the order of the file. Unix times are whole seconds.
struct State {
  std::string site_id;
  std::string secret;
  std::string email;  // the site's contact address
  std::uint64_t heartbeat_hours = 0;
  RemoteLoginPolicy remote_login;
  std::uint64_t last_ok = 0;
  std::uint64_t last_try = 0;
  std::string last_error;
  bool remote_enabled = false;
  std::uint16_t remote_port = 0;
  std::uint16_t remote_bound = 0;
  bool branch_enabled = false;
  std::string remote_host;
  base::json::Value remote_custom;
  bool tunnel_ready = false;
  std::uint16_t tunnel_port = 0;
  std::string tunnel_token;
  std::string connector_manifest;
  std::string connector_sig;
  bool backup_enabled = false;
  std::uint64_t backup_consent_at = 0;
  std::string backup_consent_by;
  std::uint32_t backup_keep = 0;
  std::string backup_day;
  std::uint64_t backup_ok_at = 0;
  std::uint64_t backup_size = 0;
  std::uint64_t backup_try_at = 0;
  std::string backup_error;
  std::uint32_t backup_fails = 0;
  bool backup_purge = false;
  std::uint64_t backup_max_mb = 0;
  base::json::Value notify;
  base::json::Value brand;
};

// `cloud.json` in the database file's folder (the working directory for a bare file name).
std::string cloud_state_path(const std::string& db_path);

// The state a file text holds, or none: see load_cloud_state.
std::optional<State> parse_cloud_state(std::string_view text);

// The file text of a state: every member in order, two-space indentation, no final line break.
std::string cloud_state_text(const State& state);

// None when the file is missing, unreadable, not one well-formed object of the right member
// types and ranges (a member twice, text after it, a byte-order mark), or `site_id` or `secret`
// is empty. Never says why: each caller tells the user what it needs.
std::optional<State> load_cloud_state(const std::string& db_path);

// Replaces the file with the whole record in one step; "無法寫入雲端服務設定：" and the system's
// text when that fails, with the old file unchanged.
base::Outcome<void> save_cloud_state(const std::string& db_path, const State& state);

// Held from before the load until after the save by every change of the state. Not reentrant.
std::mutex& cloud_state_lock();

}  // namespace cloud
