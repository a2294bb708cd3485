// Console routes of the online update: its status, the two settings and a check now.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/update/status
RouteResult show_update_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/update/settings: mode=auto|manual|off, window=HH:MM.
RouteResult save_update_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/update/check
RouteResult check_for_update(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
