// The loopback port the tunnel connector forwards to: every connection there came from the
// internet. Its heads are awaited without a slot in a head waiter of their own; then branch-link
// requests (told apart by their first bytes) go to the branch door, each on a thread of its own
// within the door's room, and the rest are console requests, served in the remote port's own
// slots while the public remote address is in service.
#pragma once

#include <string>

#include "net/status_lines.h"
#include "server/accept_loop.h"

namespace server {


// Takes one accepted connection of the tunnel port and returns at once; the connection is served
// and closed elsewhere.
void serve_tunnel_connection(int fd, const std::string& db_path);

}  // namespace server
