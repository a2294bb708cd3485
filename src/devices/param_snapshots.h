// Named snapshots of what a card machine holds: its parameters read live and stored as the
// parameter answer without secrets, the 20 newest listed, one deleted. Snapshots are only ever
// shown, never written back to a card machine.
#pragma once

#include <string>
#include <vector>

#include "db/connect.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "http/params.h"

namespace devices {

// POST /api/params/snapshot/save (`device`, `name`): json_error.
std::string handle_params_snapshot_save(db::Db& db, const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                        const http::ParamMap& form);

// GET /api/params/snapshots: {"ok":true,"snapshots":[…]}, newest first, at most 20.
db::Result<std::string> handle_params_snapshots(db::Db& db);

// POST /api/params/snapshot/delete (`id`): json_error.
std::string delete_param_snapshot(db::Db& db, const http::ParamMap& form);

}  // namespace devices
