/*
 * Adapts requests for devices, serial ports, rooms and the position ledger to the api handlers.
 * Reads take their parameters from the query and writes from the form body, and the handlers work
 * from the database path rather than the connection in the context.
 */
#include "router/register_routes.h"

#include "server/server.h"
#include "api/device_routes.h"

namespace router {

api::RouteResult devices_list(const api::HttpRequest&, api::RequestContext& ctx) { return api::get_devices(ctx.db_path); }

api::RouteResult serial_ports(const api::HttpRequest&, api::RequestContext&) { return api::get_serial_ports(); }

api::RouteResult rooms_board(const api::HttpRequest& req, api::RequestContext& ctx) {
  // A waiting poll holds no database connection.
  ctx.db.reset();
  // From here on ctx.db is empty, so only the path may be used. The connection count is a snapshot
  // taken at the time of the call.
  return api::get_rooms(ctx.db_path, http::parse_query(req.query), server::live_connections().load());
}

api::RouteResult rooms_save(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::post_rooms_save(ctx.db_path, http::parse_query(req.body_text), ctx.actor());
}

api::RouteResult ledger_status(const api::HttpRequest&, api::RequestContext& ctx) { return api::get_ledger(ctx.db_path); }

api::RouteResult ledger_start(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::post_ledger_start(ctx.db_path, ctx.devices, http::parse_query(req.body_text));
}

api::RouteResult ledger_step(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::post_ledger_step(ctx.db_path, ctx.devices, http::parse_query(req.body_text));
}

api::RouteResult ledger_stop(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Unlike start and step, stopping is given no access to ctx.devices.
  return api::post_ledger_stop(ctx.db_path, http::parse_query(req.body_text));
}

}  // namespace router
