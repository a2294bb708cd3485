// Moving the console to another local port while it runs. The new listener is bound, stored
// and published before the old accept loop is told to end, so the tray never loses it and a
// refused move changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/local_port_routes.h"
#include "base/net_address.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace server {

inline constexpr std::string_view kPortHeldMoveText = "連接埠 {} 已被其他程式使用，請換一個";
inline constexpr std::string_view kAddressFixedText = "這次啟動時以命令列指定了位址，連接埠不能在這裡修改";

// Where the console listens after the move.
struct PortMoved {
  base::SocketAddress address;
};

// Refused, with the text the console shows: a command-line address, a port that the validation
// refuses, a port another program holds, a failed store. On success the new loop runs on its own
// thread and the old one has been woken to end; asking for the port already served changes
// nothing and succeeds.
base::Outcome<PortMoved> move_console_port(db::Db& db, const std::string& db_path, std::uint16_t port);

// This console's port as the routes read and move it.
api::ConsolePort console_port();

}  // namespace server
