// Console handlers of the lift page: the overview, the car save and delete, the lift floor file,
// and reading back and queueing writes of people's floor rights on a lift controller.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/lifts: cars, controllers, people with their floors and cars, floor names, departments
// and the remembered range.
RouteResult list_lifts(const HttpRequest& req, RequestContext& ctx);

// POST /api/lifts/save: `data`, the car as a JSON document.
RouteResult save_lift(const HttpRequest& req, RequestContext& ctx);

// POST /api/lifts/delete: `id`.
RouteResult delete_lift(const HttpRequest& req, RequestContext& ctx);

// GET /api/lifts/export?id=: the car's lift floor file as Base64.
RouteResult export_lift_floor_file(const HttpRequest& req, RequestContext& ctx);

// POST /api/lifts/read: `id`, `from`, `to`, `remember`.
RouteResult read_back_lift_floors(const HttpRequest& req, RequestContext& ctx);

// POST /api/lifts/write: `id`, `from`, `to`, `users`, `remember`.
RouteResult queue_lift_floor_write(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
