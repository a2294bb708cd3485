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

// POST /api/devices/sync: `device`, `users`, `preview_tokens` ("<position>:<token>,..."). Each
// person is read back from the card machine first; a job is made only for records that still
// differ as the preview showed.
RouteResult handle_devices_sync(const HttpRequest& req, RequestContext& ctx);

// POST /api/apply/targets: `keys`, comma-separated device keys.
RouteResult handle_apply_targets_save(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
