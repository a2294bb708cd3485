// The console's local port: what it is, and moving it while the program runs.
#pragma once

#include "api/context.h"

namespace router {

// GET /api/local-port
api::RouteResult read_local_port(const api::HttpRequest& req, api::RequestContext& ctx);
// POST /api/local-port/save (field port): {"msg","ok","port","url"} after the move.
api::RouteResult move_local_port(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
