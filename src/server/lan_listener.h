// The LAN HTTPS listener of the console: its connections wait for their TLS handshake and their
// head in a head waiter of their own, without a thread or a slot, and are then served within the
// console's slots; plain HTTP to the port is redirected to https.
#pragma once

#include <string>

#include "lan/lan_supervisor.h"
#include "server/accept_loop.h"

namespace server {

// Starts the LAN HTTPS supervisor thread, once per process; it follows the two LAN settings.
void start_lan_https_listener(const std::string& db_path);

// Where the LAN accept loop hands its connections: the port's head waiter, then `handler` (the
// router in the product) on a connection worker within the console's slots.
lan::LanConnections lan_connections(const std::string& db_path, ConnectionHandler handler);

}  // namespace server
