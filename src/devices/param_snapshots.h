// Named snapshots of what a card machine holds: its parameters read live and stored as the
// parameter answer without secrets, the 20 newest listed, one deleted. Snapshots are only ever
// shown, never written back to a card machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connect.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/console_reply.h"

namespace devices {

// POST /api/params/snapshot/save (`device`, `name`): the sentence, or the refusal.
ConsoleReply handle_params_snapshot_save(db::Db& db, const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                         std::string_view device, std::string_view name);

// GET /api/params/snapshots: {"ok":true,"snapshots":[…]}, newest first, at most 20.
db::Result<std::string> handle_params_snapshots(db::Db& db);

// POST /api/params/snapshot/delete (`id`): the sentence, or the refusal.
ConsoleReply delete_param_snapshot(db::Db& db, std::string_view id);

}  // namespace devices
