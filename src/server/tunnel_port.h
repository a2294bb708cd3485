// The loopback port the tunnel connector forwards to: every connection there came from the
// internet. Branch-link connections are told apart by their first bytes; the rest are console
// requests, served while the public remote address is in service.
#pragma once

#include <string>

#include "server/accept_loop.h"

namespace server {

inline constexpr std::string_view kTunnelNotFoundText = "Not found";

// Serves one accepted connection of the tunnel port on the calling thread and closes it.
void serve_tunnel_connection(int fd, const std::string& db_path);
// The same with the console handler given (tests pass their own).
void serve_tunnel_connection_with(int fd, const std::string& db_path, const ConnectionHandler& console);

}  // namespace server
