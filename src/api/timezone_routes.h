// Console handlers of the time-zone workspace, the older software's time-zone file and the direct
// writes of time zones to card machines. Each answers "200 OK" with JSON; refusals carry `ok`
// false and their text.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/timezones/workspace: zones, documents, people's choices, plans, retired numbers and
// the token every edit sends back.
RouteResult read_timezone_workspace(const HttpRequest& req, RequestContext& ctx);

// GET /api/timezones/pending: the people who may still carry a retired number on a live card
// machine.
RouteResult list_retired_zone_holders(const HttpRequest& req, RequestContext& ctx);

// POST /api/timezones/edit: one workspace or plan operation from the JSON form field `payload`;
// an applied edit writes the "timezones_edit" audit row.
RouteResult edit_time_zones(const HttpRequest& req, RequestContext& ctx);

// POST /api/timezones/file: import or export of the legacy time-zone file (`payload`).
RouteResult transfer_time_zone_file(const HttpRequest& req, RequestContext& ctx);

// POST /api/timezone/apply: stored zone `idx` to one card machine (`device`, with the preview's
// `preview_token`) or to all in current use.
RouteResult apply_time_zone(const HttpRequest& req, RequestContext& ctx);

// POST /api/device/timezones/apply: every stored zone to one card machine (`device`).
RouteResult apply_device_time_zones(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
