// The log of remote door commands: a row is written before anything is sent to the card
// machine, and records afterwards what became of the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace access_rights {

// Name snapshot of a card machine that is no longer configured: this text and the node.
inline constexpr std::string_view kDeletedDevicePrefix = "已刪除的卡機 #";

// Inserts the row in state "sending", with the card machine's name, node, door name, area and
// direction as configured now. Returns the new row id.
db::Result<std::int64_t> insert_door_command(db::Db& db, std::string_view device_key, std::uint8_t node, std::string_view door,
                                         std::int64_t actor_id, std::string_view actor_name);

// Sets state and detail of the row; returns the changed rows (0 for an unknown id).
db::Result<int> update_door_command(db::Db& db, std::int64_t id, std::string_view state, std::string_view detail);

// "本系統｜遠端開門（door）" followed by what the state says of the outcome.
std::string door_command_state_text(std::string_view door, std::string_view state);

}  // namespace access_rights
