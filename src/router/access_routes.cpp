/*
 * Adapts time zone, door group and access overview requests to the web handlers, which get the
 * database path and not the connection in ctx.
 */
#include "router/access_routes.h"

#include "web/access_routes.h"

namespace router {

RouteResult time_zone_list(const HttpRequest&, RequestContext& ctx) { return web::timezones_list(ctx.db_path); }

RouteResult time_zone_save(const HttpRequest& req, RequestContext& ctx) {
  return web::handle_timezone_save(ctx.db_path, req.body_text);
}

RouteResult access_group_save(const HttpRequest& req, RequestContext& ctx) {
  return web::save_access_group(ctx.db_path, req.body_text, ctx.devices);
}

// ctx.actor() is taken at the call, so the handler learns who acts without seeing the session
// itself.
RouteResult access_group_add_device(const HttpRequest& req, RequestContext& ctx) {
  return web::add_group_device(ctx.db_path, req.body_text, ctx.actor());
}

RouteResult access_group_delete(const HttpRequest& req, RequestContext& ctx) {
  return web::handle_access_group_delete(ctx.db_path, req.body_text, ctx.actor());
}

// The request stays unnamed because nothing in it is used: query text sent with the overview has
// no effect here.
RouteResult access_overview_route(const HttpRequest&, RequestContext& ctx) {
  return web::access_overview(ctx.db_path, ctx.devices);
}

RouteResult access_rule_impact_route(const HttpRequest& req, RequestContext& ctx) {
  return web::access_rule_impact(ctx.db_path, req.query, ctx.devices.size());
}

}  // namespace router
