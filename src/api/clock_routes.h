// The console routes of the card machines' clocks: the automatic synchronisation schedule and
// the sync of one card machine on request.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/clock/schedule
RouteResult read_clock_schedule(const HttpRequest& req, RequestContext& ctx);
// POST /api/clock/schedule (fields enabled, at_startup, times)
RouteResult save_clock_schedule(const HttpRequest& req, RequestContext& ctx);
// POST /api/clock/sync (`device`, optional `preview_at`)
RouteResult sync_device_clock(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
