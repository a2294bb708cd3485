// Console routes of the switchover page: its status, the model detection and choice, binding an
// area, the catch-up and the activation. Detection, catch-up and activation refuse while the older
// server still runs on this computer.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/switchover/status: the state of the move, card machine by card machine.
RouteResult show_switchover_status(const HttpRequest& req, RequestContext& ctx);
// POST /api/switchover/detect: reads the models of the retired card machines.
RouteResult detect_switchover_models(const HttpRequest& req, RequestContext& ctx);
// POST /api/switchover/model: `key`, `model` ("E" or "H").
RouteResult choose_switchover_model(const HttpRequest& req, RequestContext& ctx);
// POST /api/switchover/bind: `area` (0 to 15), `port`.
RouteResult bind_switchover_area(const HttpRequest& req, RequestContext& ctx);
// POST /api/switchover/catch-up: what the older server collected since the import.
RouteResult catch_up_switchover(const HttpRequest& req, RequestContext& ctx);
// POST /api/switchover/activate: `keys`, the device keys separated by ",".
RouteResult activate_switchover(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
