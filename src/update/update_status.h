// The process-wide state of a running installation (busy, progress, phase) and the status
// answer of the console.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace update {

inline constexpr std::string_view kSourceCentral = "central";
inline constexpr std::string_view kInstallRunningReason = "背景下載或更新工作正在進行";

struct InstallStatus {
  bool busy = false;
  std::uint32_t progress = 0;
  std::string phase;
};

// A consistent value of each member, not of all together.
InstallStatus install_status();

// Sets busy in one atomic exchange: true when it was clear (the caller now owns the
// installation), false when another one runs.
bool try_claim_install();
// Ends the installation: busy, progress and phase cleared.
void release_install();
void set_install_phase(std::string_view phase);
void set_install_progress(std::uint32_t progress);

// Why the service must not be restarted or closed now: unfinished card-machine work first, then
// a running installation; none, or the database failure.
base::Outcome<std::optional<std::string>> restart_block_reason(db::Db& db);

// The status JSON (members in a fixed order) is declared in update/update.h: update_status(db).
// The cloud state is looked for beside the connection's database file.

}  // namespace update
