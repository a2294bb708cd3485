// The console's local port: what it is, and moving it while the program runs. The port is the
// running server's, which serves the connection with it (RequestContext::console_port).
#pragma once

#include "api/context.h"

namespace api {

// GET /api/local-port
RouteResult read_local_port(const HttpRequest& req, RequestContext& ctx, const ConsolePort& port);
// POST /api/local-port/save (field port): {"msg","ok","port","url"} after the move.
RouteResult move_local_port(const HttpRequest& req, RequestContext& ctx, const ConsolePort& port);

}  // namespace api
