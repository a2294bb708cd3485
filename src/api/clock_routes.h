// The console routes of the automatic clock synchronisation schedule.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/clock/schedule
RouteResult read_clock_schedule(const HttpRequest& req, RequestContext& ctx);
// POST /api/clock/schedule (fields enabled, at_startup, times)
RouteResult save_clock_schedule(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
