// The branch-host state of this PC: the pairing file `branch_host.json` beside the database and
// the link status that the console shows. This PC is paired exactly when the file reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"

namespace remote {

inline constexpr std::size_t kBranchTokenBytes = 64;
inline constexpr int kBranchHeartbeatSecs = 15;

struct HostState {
  std::string hq;  // "https://host[:port]" (or http for a local test head office)
  std::string token;
  std::int64_t branch_id = 0;
  std::string branch_name;
  std::uint64_t paired_at = 0;
};

std::filesystem::path branch_host_state_path(const std::string& db_path);

// None when the file is missing, unreadable or malformed: the five members with their types, a
// non-empty `hq`, a 64-byte `token`, nothing after the object.
std::optional<HostState> load_host_state(const std::string& db_path);

inline constexpr std::string_view kStateWriteFailedText = "無法寫入分店設定：";

// The whole file through "branch_host.json.tmp", readable by the service account only (the token
// is a credential); on failure the earlier file stays as it was.
base::Outcome<void> save_host_state(const std::string& db_path, const HostState& state);

// What the link is doing: "off", "connecting", "connected", "retry" or "refused".
struct LinkStatus {
  std::string phase = "off";
  std::string detail;
  std::uint64_t since = 0;
  std::optional<double> rtt_ms;
};

// One consistent copy of the process-wide record.
LinkStatus link_status();

// A changed phase restamps `since` and, unless connected, forgets the round trip.
void set_link_phase_detail(std::string_view phase, std::string_view detail);
void set_link_phase(std::string_view phase);
void set_link_rtt(double rtt_ms);

// Set by unpairing: a running link closes and ends. Cleared by pairing and before each attempt.
std::atomic<bool>& link_stop_flag();
// Set by pairing and unpairing: ends the supervisor's current wait early.
std::atomic<bool>& link_wake_flag();

// The object of GET /api/branch-host.
base::Document branch_host_status(const std::string& db_path);

}  // namespace remote
