// Console handlers that queue apply jobs on the apply-target card machines: the sync run of chosen
// kinds, a person list, one card machine, and the choice of targets.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/apply/run: `item`, `pos_from`, `pos_to`, `purge`.
RouteResult apply_run_api(const HttpRequest& req, RequestContext& ctx);

// POST /api/apply/person: `users`, or `user_no` when `users` is missing.
RouteResult apply_person_access(const HttpRequest& req, RequestContext& ctx);

// POST /api/apply/device: `device`, `all`, `users`.
RouteResult apply_device_access(const HttpRequest& req, RequestContext& ctx);

// POST /api/apply/targets: `keys`, comma-separated device keys.
RouteResult handle_apply_targets_save(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
