// Named snapshots of what a card machine holds: its parameters read live and stored as the
// parameter answer without secrets, the 20 newest listed, one deleted. Snapshots are only ever
// shown, never written back to a card machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connect.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "base/answer.h"
#include "base/refusal.h"

namespace machine_console {

// POST /api/params/snapshot/save (`device`, `name`): the sentence, or the refusal.
base::Outcome<base::Sentence> handle_params_snapshot_save(db::Db& db, const db::Connect& connect,
                                                  const std::vector<devices::ActiveDevice>& active, std::string_view device,
                                                  std::string_view name);

// GET /api/params/snapshots: {"ok":true,"snapshots":[…]}, newest first, at most 20.
db::Result<base::Document> handle_params_snapshots(db::Db& db);

// A snapshot number the form gives that is no number.
inline constexpr std::string_view kBadSnapshotId = "快照編號無效";
// POST /api/params/snapshot/delete (`id`): the sentence, or the refusal.
base::Outcome<base::Sentence> delete_param_snapshot(db::Db& db, std::int64_t id);

}  // namespace machine_console
