// The console routes of the doors: status, remote door commands and the doors held open.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/door/status (`device`)
RouteResult read_door_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/door/open (`device`, `action`, `port`)
RouteResult send_door_command(const HttpRequest& req, RequestContext& ctx);
// GET /api/door/held
RouteResult list_held_doors(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
