// The console's door routes: the door and relay status of one card machine, opening its door
// once, holding it open, closing, arming and disarming it, and the list of main doors held open
// now. Every command is logged in door_commands before anything is sent and settled there
// afterwards; "confirmed" needs the card machine's answer and, where the model shows it, a
// matching read-back. Nothing is re-sent on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "base/answer.h"
#include "base/refusal.h"

namespace access_rights {

// GET /api/door/status (`device`): {"ok":true,"status":{…}} or the refusal.
base::Outcome<base::Document> door_status(db::Db& db, const std::vector<devices::ActiveDevice>& active, std::string_view device);

// POST /api/door/open (`device`, `action`, `port`): the answer text; an unproven send answers
// ok true with "confirmed":false.
struct DoorCommand {
  std::string device, action;  // each as sent; empty when not given
  // The door as a number written plainly ("1", not "01"); 0 when not given; none otherwise.
  std::optional<std::uint8_t> port;
};
base::Outcome<base::Document> door_command(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                           const DoorCommand& command, std::int64_t actor_id, std::string_view actor_name);

// GET /api/door/held: {"doors":[…],"ok":true}, from the remembered read-backs and the newest
// hold or close command of each card machine in service; the refusal "無法讀取常開狀態".
base::Outcome<base::Document> door_held_status(db::Db& db);

}  // namespace access_rights
