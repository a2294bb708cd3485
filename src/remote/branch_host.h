// The branch-host state of this PC: the pairing file `branch_host.json` beside the database and
// the link status that the console shows. This PC is paired exactly when the file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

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

// The object of GET /api/branch-host.
base::json::Value branch_host_status(const std::string& db_path);

}  // namespace remote
