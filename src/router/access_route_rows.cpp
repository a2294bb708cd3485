/*
 * Hands time zone, door group and access overview requests to the api handlers by database path,
 * without touching ctx.db, and adds the device list or the acting account where a handler takes
 * one.
 */
#include "router/access_route_rows.h"

#include "api/access_routes.h"

namespace router {

api::RouteResult time_zone_list(const api::HttpRequest&, api::RequestContext& ctx) { return api::timezones_list(ctx.db_path); }

api::RouteResult time_zone_save(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::handle_timezone_save(ctx.db_path, req.body_text);
}

// Passes the device list but no actor, while adding a device or deleting a group passes the actor
// and no devices.
api::RouteResult access_group_save(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::save_access_group(ctx.db_path, req.body_text, ctx.devices);
}

api::RouteResult access_group_add_device(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::add_group_device(ctx.db_path, req.body_text, ctx.actor());
}

api::RouteResult access_group_delete(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::handle_access_group_delete(ctx.db_path, req.body_text, ctx.actor());
}

api::RouteResult access_overview_route(const api::HttpRequest&, api::RequestContext& ctx) {
  return api::access_overview(ctx.db_path, ctx.devices);
}

// Only the number of devices goes along: with 12 entries in ctx.devices the handler receives 12,
// not the entries.
api::RouteResult access_rule_impact_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::access_rule_impact(ctx.db_path, req.query, ctx.devices.size());
}

}  // namespace router
