// The console routes of card-machine parameters: the parameter page, parameter writes, option
// templates, snapshots, the duty, bell and auto-open tables and the fingerprint-capable card
// machines.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/params
RouteResult read_device_params(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/apply (`device`, `kind`, the group's fields)
RouteResult apply_device_params(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/template/apply (`source`, `targets`)
RouteResult apply_params_template(const HttpRequest& req, RequestContext& ctx);
// GET /api/params/snapshots
RouteResult list_param_snapshots(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/snapshot/save (`device`, `name`)
RouteResult save_param_snapshot(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/snapshot/delete (`id`)
RouteResult delete_param_snapshot(const HttpRequest& req, RequestContext& ctx);
// GET /api/params/duty (`device`, `index`, `records`)
RouteResult read_duty_table(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/duty (`device`, `index`, `token`, `day`)
RouteResult save_duty_table(const HttpRequest& req, RequestContext& ctx);
// GET /api/params/bell (`device`)
RouteResult read_bell_table(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/bell (`device`, `row`, `start`, `active`, `days`, `token`)
RouteResult save_bell_row(const HttpRequest& req, RequestContext& ctx);
// GET /api/params/auto-open (`device`)
RouteResult read_auto_open_table(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/auto-open (`device`, `kind` "row" or "flags", their fields, `token`)
RouteResult save_auto_open(const HttpRequest& req, RequestContext& ctx);
// GET /api/params/users (`device`)
RouteResult list_device_people(const HttpRequest& req, RequestContext& ctx);
// POST /api/params/users/import (`device`, `fields`, `overwrite`)
RouteResult import_device_people(const HttpRequest& req, RequestContext& ctx);
// GET /api/fingerprint/devices
RouteResult list_fingerprint_devices(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
